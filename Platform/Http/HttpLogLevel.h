#pragma once

namespace vistagon {

/// Levels of the HTTP server's own records, from the most detailed to the gravest; the application decides
/// which of them reach its log.
enum class HttpLogLevel { trace, debug, info, notice, warning, error, critical };

}  // namespace vistagon
