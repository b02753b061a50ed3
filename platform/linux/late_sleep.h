// What Sleep noticed of its own lateness, told once the measurement is over and never inside
// it: a line written while measuring would lengthen the interval measured.
#pragma once

// Where a timed sleep ended far later than asked (the process was stopped, or starved), says
// so on standard error in one line, with how late, as the rate shown may then be high. Once:
// a second call says nothing more. Called by the thread that slept.
void ReportLateSleep();
