#include "runtime/standard_streams.h"

namespace zelk {

HandleStream& standardOutputStream() {
    static HandleStream stream(platform::standardOutput());
    return stream;
}

HandleStream& standardErrorStream() {
    static HandleStream stream(platform::standardError());
    return stream;
}

}  // namespace zelk
