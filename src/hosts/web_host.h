// The web host: the picture on a page's canvas, keys from the page, real time from the browser.
#pragma once

#include <memory>

#include "platform/host.h"

namespace peldo {

// A host for a program built with Emscripten and Asyncify, run by web/index.html, whose script
// supplies the imports of web/host_library.js: a canvas of 320 x 200 pixels for the picture, a
// queue of key-downs (KeyboardEvent.code and the shift and lock states), a clock of the time the
// page has been visible and a text area for standard output and standard error.
//
// The intro's loops block, so the host gives the browser its turn by suspending the program
// (Asyncify) in waitUntil and after every present: the page draws the last picture presented at
// its next animation frame, and delivers keys and resumes the program from its own events. Real
// time stands still while the page is hidden, so a hidden tab pauses the run where it is and the
// run takes up from there when it is shown again, without catching up.
//
// Standard input and output are the page: both count as the console. Alt+Enter toggles the
// page's fullscreen, as it does the window's.
std::unique_ptr<Host> makeWebHost();

}  // namespace peldo
