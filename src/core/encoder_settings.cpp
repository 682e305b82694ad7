/*
 * Refills one VARIANT for each setting; `vt` must match the union member written, because the
 * receiver reads the value by that tag.
 */
#include "core/encoder_settings.h"

void applyH264EncoderSettings(ICodecAPI* codec) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 2;
    codec->SetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &value);
    value.vt = VT_UI4;
    value.ulVal = 450;
    codec->SetValue(&CODECAPI_AVEncMPVGOPSize, &value);
    value.vt = VT_BOOL;
    value.boolVal = VARIANT_TRUE;
    codec->SetValue(&CODECAPI_AVEncH264CABACEnable, &value);
    VariantClear(&value);
}
