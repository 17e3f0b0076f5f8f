#include "runtime/gzip_file.h"

#include <memory>

#include "runtime/buffered_stream.h"
#include "runtime/file_stream.h"
#include "runtime/file_system.h"
#include "runtime/zlib_stream.h"

namespace zelk {
namespace {

constexpr int kBlockSize = 4096;
constexpr int kOutputBufferSize = 4096;

bool copyCompressed(FileStream& input, FileStream& output) {
    bool accepted = true;
    {
        DeflateStream deflate(std::make_unique<BufferedStream>(output, kOutputBufferSize));
        char block[kBlockSize];
        for (;;) {
            int n = input.read(block, kBlockSize);
            if (n <= 0) break;
            if (deflate.write(block, n) != n) {
                accepted = false;
                break;
            }
        }
        accepted = deflate.flush() && accepted && deflate.error() == 0;
    }
    return accepted;
}

}  // namespace

bool compressFile(const std::string& source, const std::string& destination) {
    FileStream input;
    if (!input.open(source, FileStream::kReadExisting)) return false;
    FileStream output;
    if (!output.open(destination, FileStream::kWriteTruncate)) return false;
    bool ok = copyCompressed(input, output) && input.error() == 0 && output.error() == 0;
    output.close();
    ok = ok && output.error() == 0;
    if (!ok) deleteFile(destination);
    return ok;
}

}  // namespace zelk
