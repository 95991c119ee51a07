/*
 * Turns byte chunks into integer lists, at once or as a stream. The sink made by
 * startChunkedConversion() passes each chunk through the shared converter's convert() and on to
 * its output.
 */
#include "app/common/converter.h"

namespace vostrel {

namespace {

class CopyingSink final : public ChunkSink<Uint8ListToListIntConverter::Input> {
  public:
    explicit CopyingSink(std::shared_ptr<ChunkSink<Uint8ListToListIntConverter::Output>> output)
        : output_(std::move(output)) {}
    void add(Uint8ListToListIntConverter::Input chunk) override {
        output_->add(uint8ListToListIntConverter().convert(chunk));
    }
    void close() override { output_->close(); }

  private:
    // Shared, so the output lives at least as long as the sink feeding it.
    std::shared_ptr<ChunkSink<Uint8ListToListIntConverter::Output>> output_;
};

}  // namespace

Uint8ListToListIntConverter::Output Uint8ListToListIntConverter::convert(Input bytes) const {
    // Each unsigned byte widens to an int from 0 to 255, so 0xFF becomes 255 and not -1.
    return Output(bytes.begin(), bytes.end());
}

std::unique_ptr<ChunkSink<Uint8ListToListIntConverter::Input>>
Uint8ListToListIntConverter::startChunkedConversion(
    std::shared_ptr<ChunkSink<Output>> output) const {
    return std::make_unique<CopyingSink>(std::move(output));
}

const Uint8ListToListIntConverter& uint8ListToListIntConverter() {
    static const Uint8ListToListIntConverter instance;
    return instance;
}

}  // namespace vostrel
