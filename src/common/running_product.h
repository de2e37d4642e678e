// A running k-nolva stands in the way of both programs: its files are in use.
#pragma once

// Asks a running k-nolva to close and waits up to about 5 seconds. True when
// it is not running (any more).
[[nodiscard]] bool waitForRunningProductToClose();
