// Single instance: a running copy listens on a per-user local socket; a
// second copy started for a folder or file comparison hands it its folder
// and arguments and ends. The receiver answers each hand-over, so a copy
// whose target has gone or hangs runs as its own instance instead.
#pragma once

#include "zvCmdLine.h"

#include <functional>
#include <memory>
#include <string>

// The socket's name; its folder is $XDG_RUNTIME_DIR/<name>, mode 0700.
inline constexpr const char* InstanceMappingName = "TresswickSoftware.Zorvane2";

// A running copy answers at once; one that is silent this long counts as hung.
inline constexpr int HandOverTimeoutMs = 3000;

// What a hand-over carries: [0] the sender's folder, then its arguments as
// they were given. Called on the main thread.
using THandOverReceiver = std::function<void(const TStringList& items)>;

// The listening end of the copy that receives hand-overs. Peers of another
// user are dropped unanswered. Destroyed on the main thread; the socket is
// removed unless a later copy has taken it over.
class TInstanceEndpoint {
public:
    ~TInstanceEndpoint();
    TInstanceEndpoint(const TInstanceEndpoint&) = delete;
    TInstanceEndpoint& operator=(const TInstanceEndpoint&) = delete;
    const std::string& SocketPath() const;

    struct TState;
    explicit TInstanceEndpoint(std::shared_ptr<TState> state);

private:
    std::shared_ptr<TState> state_;
};

// The folder of the named socket, made 0700 when missing; empty when there is
// no XDG_RUNTIME_DIR or the folder is not this user's alone.
std::string InstanceSocketFolder(const std::string& name);

// Run modes 0 and 1: hands items to a running copy and returns true when it
// acknowledged them. Otherwise returns false; endpoint is then set when this
// copy receives hand-overs from now on (no copy listened, the socket was
// stale, or a folder comparison takes over from a file comparison).
bool ActivatePreviousInstance(const std::string& name, TRunMode ownMode, const TStringList& items,
                              THandOverReceiver receiver, std::unique_ptr<TInstanceEndpoint>& endpoint);

// The start-up's hand-over: only in run modes 0 and 1 with AllowMultiInstances
// off; sends the start folder and the process arguments.
bool HandOverToRunningCopy(TRunMode mode, THandOverReceiver receiver,
                           std::unique_ptr<TInstanceEndpoint>& endpoint);

// A received hand-over as the windows read it: [0] the sender's folder, [1]
// left and [2] right (each possibly empty), then the switches lower-cased.
// The arguments are walked with the command line's own switch rules.
TStringList ParseForwardedCommandLine(const TStringList& items);

// The read-only sides that the forwarded switches ask for.
void ForwardedReadOnlySides(const TStringList& forwarded, bool& left, bool& right);
