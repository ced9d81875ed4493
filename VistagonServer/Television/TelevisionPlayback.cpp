/*
 * Reads a track's title from parsed metadata through the document's local-name look-up.
 */
#include "VistagonServer/Television/TelevisionPlayback.h"

#include "VistagonServer/Television/TelevisionXML.h"

namespace vistagon {

std::optional<std::string> metadataTitle(const TelevisionXML& document) { return document.value("title"); }

}  // namespace vistagon
