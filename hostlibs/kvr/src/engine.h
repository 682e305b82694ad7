// The kvrIVpp engine behind CreateVppInterface.
//
// One engine serves one thread at a time (the contract's rule); inside a
// process call it may spread rows over its own worker threads, and returns
// only when every row is written. The engine owns its worker threads, filter
// tables and scratch rows; it never keeps pointers to the callers' planes.
#pragma once

#include <cstdint>
#include <vector>

#include "frame.h"
#include "kvr/kvr.h"
#include "resample.h"
#include "workers.h"

namespace kvr {

class Engine final : public kvrIVpp {
public:
    Engine() = default;
    ~Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int32_t getVersion() override;
    int32_t initialize(const kvrVppConfig* config, int32_t flags) override;
    // KVR_PARAM_ROTATION reads back the value last set, as it was given.
    int32_t getParameter(int32_t id, int32_t* value) override;
    // Source and destination planes must not overlap.
    int32_t process(int32_t operation, const VppFrame* source, VppFrame* destination) override;
    // Nothing to reset yet: answers KVR_E_UNSUPPORTED and changes nothing.
    int32_t reset() override;
    int32_t setParameter(int32_t id, const int32_t* value) override;

private:
    // A run of destination rows of one plane-sized piece of work.
    struct Band {
        int job = 0;
        int firstRow = 0;
        int endRow = 0;
    };
    struct Buffer {
        std::vector<uint8_t> bytes;
        Plane plane(Size size);
    };

    int32_t scale(const VppFrame& source, const VppFrame& destination);
    int32_t rotate(const VppFrame& source, const VppFrame& destination);

    void scaleSameFormat(const VppFrame& source, const VppFrame& destination);
    void scaleBgrToI420(const VppFrame& source, const VppFrame& destination);
    void scaleI420ToBgr(const VppFrame& source, const VppFrame& destination);
    void scalePackedToBgr(const VppFrame& source, const VppFrame& destination);

    PlaneScale planeScale(ConstPlane source, Plane destination, double ratioX, double ratioY,
                          SampleGrid sourceX, SampleGrid sourceY, SampleGrid outputX, SampleGrid outputY);
    void runScales(const std::vector<PlaneScale>& jobs);
    void runConversion(const Plane (&in)[3], const Plane (&out)[3], bool toYuv);

    // Splits rows of jobs of the given heights and work per row into bands
    // for the threads worth using on that much work.
    std::vector<Band> bandsFor(const std::vector<int>& rows, const std::vector<double>& workPerRow,
                               int& threads) const;

    bool initialized = false;
    int32_t rotation = 0;
    Workers workers;
    FilterCache filters;
    std::vector<RowScratch> scratch;  // one per worker slot
    Buffer temp[6];                   // full-size planes of the cross-format paths
};

}  // namespace kvr
