// The launcher's windows: the splash picture and the terms dialog, both owned
// by a UI thread of their own so that the main sequence may block freely.
#pragma once

// Called on the main thread only. StartUiThread returns once the splash (if
// "korvane.bmp" loaded) is on screen; the three splash operations do nothing
// when there is none.
void StartUiThread();
void ShowSplash();
void HideSplash();
// Hides the splash at once and has the UI thread destroy it; later splash
// operations do nothing.
void CloseSplash();
// Shows the terms dialog and waits for the answer: true for "I Accept", false
// for "Cancel", the close box, a dialog that could not be created, or a UI
// thread that could not be reached.
bool AskTermsAcceptance();
