#pragma once

#include <string>
#include <vector>

namespace vistagon {

/// The H.264 encoder of every pipeline that encodes video while a TV waits (Cast segments, slideshows): codec,
/// preset and tuning only; rates, profile and keyframe spacing are the caller's.
std::vector<std::string> h264EncoderArguments();

}  // namespace vistagon
