#pragma once
// uint8ListToListIntConverter: a converter stage from byte chunks to plain integer lists. Each
// incoming chunk is copied into a new list and passed on; closing its input closes its output.
//
// One process-wide instance, created on first use; it holds no state, each conversion has its own
// sink. Threading: a conversion belongs to the thread that feeds it.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vostrel {

// The receiving end of a chunked conversion.
template <class Chunk>
class ChunkSink {
  public:
    virtual ~ChunkSink() = default;
    virtual void add(Chunk chunk) = 0;
    virtual void close() = 0;
};

class Uint8ListToListIntConverter {
  public:
    using Input = std::span<const std::uint8_t>;
    using Output = std::vector<int>;

    // One chunk at once.
    Output convert(Input bytes) const;
    // A sink that converts every chunk added to it into `output`; closing it closes `output`.
    std::unique_ptr<ChunkSink<Input>> startChunkedConversion(
        std::shared_ptr<ChunkSink<Output>> output) const;
};

const Uint8ListToListIntConverter& uint8ListToListIntConverter();

}  // namespace vostrel
