// Probes that use Unix and macOS facilities.
