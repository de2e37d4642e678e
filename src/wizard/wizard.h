// The interactive front end.
#pragma once

// Runs the wizard on the main thread and returns the exit code once its
// dialog has closed: 0 installed, 1 failed, 2 cancelled.
[[nodiscard]] int runWizard();
