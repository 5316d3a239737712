// Joining deflate streams made apart. A whole-buffer compressor ends every stream with a
// block marked final, after which a reader stops; a large entry compressed in pieces on
// several threads needs every piece but the last to end open instead. The stream is
// walked to find its final block, the mark is cleared, and an empty stored block brings
// it to a byte boundary (as a sync flush does), so the next piece's bytes can follow.
#pragma once

#include <string>

namespace kestrum {

// Rewrites the complete raw deflate stream in `deflated` so that it does not end the
// data. False (and `deflated` unchanged) when the bytes are not one valid deflate stream
// ending exactly at their last byte.
bool make_joinable(std::string& deflated);

}  // namespace kestrum
