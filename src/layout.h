// The install layout: where the helper finds its install root (from its own
// resolved path) and the two profiles of paths under it.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "file.h"
#include "path.h"

namespace qbh {

// The paths of one profile under `root`, joined once when the layout is
// made, so that no exchange builds a path again; passed by value. Only the
// paths are kept: the files they name are read afresh on every use.
struct layout {
  std::string root;
  std::string keyFile;       // the shared key
  std::string tokenFile;     // empty: one token file per client (see forClient)
  std::string endpointFile;  // may name another socket
  std::string socketFile;    // the socket when the endpoint file names none
  std::string pipePrefix;    // carried only; Unix sockets do not use it
};

// The install root of the running executable, symbolic links resolved.
valueOr<std::string> executableRoot();
// The install root for a resolved absolute executable path: the parent of
// its directory when that directory is named "bin" or "native".
valueOr<std::string> rootOf(std::string_view resolvedPath);

// The AI-client profile for the install root; an all-empty layout and the
// error when there is none.
valueOr<layout> locate();
// The vault profile for the install root, likewise.
valueOr<layout> locateVault();
layout clientLayout(std::string_view root);
layout vaultLayout(std::string_view root);
// The token file of `client` in a layout with one token file per client:
// root/tokens/<client>.token; the layout's own token file when it has one.
std::string clientTokenPath(const layout& l, std::string_view client);
// `l` with its token file fixed to clientTokenPath(l, client): made once by
// a relay that serves one client, so that no exchange builds that path.
layout forClient(layout l, std::string_view client);

}  // namespace qbh
