#pragma once

#include <string>
#include <vector>

namespace hexar {

class Cumora;
class WebUri;

// The developer options (`arguments`) and then the launch link, turned into the session's
// settings and set-up: the decoder, a recording or replay, time-outs, and the lobby thread
// unless the link connects directly.
void ParseLaunchArguments(Cumora& session, const std::vector<std::string>& arguments,
                          const WebUri& uri);

// The launch link alone: where to connect, as whom, for which game. A link that fails the check
// of launch_uri_check.h ends the program.
void ApplyLaunchUri(Cumora& session, const WebUri& uri);

}  // namespace hexar
