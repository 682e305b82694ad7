// Separable resampling of one 8-bit plane.
//
// Each axis gets a table of precomputed taps: for every output sample, the
// first source sample it reads and its normalised 14-bit weights. The kernel
// is a cubic (B = 0, C = 0.6, the one most video scalers default to) whose
// support is widened by the shrink factor, so shrinking averages over the
// whole footprint of an output sample instead of aliasing. A plane is done
// row by row: the vertical taps first (over the full source width, into a
// 16-bit row with 6 fractional bits), then the horizontal taps into the
// destination row, rounded and clamped to 8 bits.
//
// Tables are immutable once built; scaleRows only reads them and writes its
// own rows, so several threads may run disjoint row ranges of one plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame.h"

namespace kvr {

// Where the samples of a plane sit on the luma grid: sample j is centred on
// luma position factor * j + site (luma: factor 1, site 0).
struct SampleGrid {
    int factor = 1;
    double site = 0.0;
};

// Output sample i of an axis is centred on source position first + step * i,
// in source samples counted from the start of the source window.
struct AxisMapping {
    int sourceLength = 0;
    int outputLength = 0;
    double step = 1.0;
    double first = 0.0;

    bool operator==(const AxisMapping&) const = default;
};

// `lumaRatio` is source luma samples per destination luma sample along the
// axis; the grids say how each plane's samples sit on its picture's luma grid.
AxisMapping mapAxis(int sourceLength, int outputLength, double lumaRatio, SampleGrid source, SampleGrid output);

struct AxisFilter {
    int taps = 0;
    std::vector<int32_t> starts;   // per output: first source sample read
    std::vector<int16_t> weights;  // per output: `taps` weights summing to 1 << 14
};

// `tapMultiple` pads the tap count with zero weights (the horizontal pass
// runs faster on a fixed, even count); padded taps may read up to
// kRowSlack samples past the source end, which the scratch row covers.
AxisFilter buildAxisFilter(const AxisMapping& mapping, int tapMultiple);

inline constexpr int kRowSlack = 16;

// Remembers the last few tables: callers scale the same geometry frame after
// frame. Not thread-safe; owned by one engine.
class FilterCache {
public:
    const AxisFilter& get(const AxisMapping& mapping, int tapMultiple);

private:
    struct Entry {
        AxisMapping mapping;
        int tapMultiple = 0;
        std::shared_ptr<const AxisFilter> filter;
    };
    std::vector<Entry> entries;
};

const AxisFilter& horizontalFilter(FilterCache& cache, const AxisMapping& mapping);
const AxisFilter& verticalFilter(FilterCache& cache, const AxisMapping& mapping);

struct PlaneScale {
    ConstPlane source;  // the source window (crop region of the plane)
    Plane destination;
    const AxisFilter* horizontal = nullptr;
    const AxisFilter* vertical = nullptr;
};

inline constexpr int kPackedBytes = 4;

// A plane of 4-byte pixels whose first three bytes go to three planes.
struct PackedScale {
    ConstPlane source;  // the source window; width in pixels
    Plane destinations[3];
    const AxisFilter* horizontal = nullptr;
    const AxisFilter* vertical = nullptr;
};

// Working rows of one thread.
struct RowScratch {
    std::vector<int16_t> row;      // the vertically filtered row, plus slack
    std::vector<int32_t> sums;     // sums of long vertical filters
    std::vector<int16_t> channel;  // one channel of a filtered packed row, plus slack
    // Sizes the rows for a source window this wide (may throw bad_alloc).
    void fit(int sourceWidth);
    // For a packed source window this many pixels wide.
    void fitPacked(int sourcePixels);
};

// Writes destination rows [firstRow, endRow). `scratch` has been fitted to
// the source width and is private to the calling thread.
void scaleRows(const PlaneScale& job, int firstRow, int endRow, RowScratch& scratch);
// The same for a packed source: destination rows [firstRow, endRow) of all
// three planes; `scratch` fitted with fitPacked.
void scalePackedRows(const PackedScale& job, int firstRow, int endRow, RowScratch& scratch);

}  // namespace kvr
