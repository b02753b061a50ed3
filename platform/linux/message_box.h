// The Linux program's choice between a box and a line, made by its command line.
#pragma once

// From now on MessageBoxW opens no display: it prints its text as one line on standard output,
// as it does when no display can be reached.
void PrintInsteadOfBox();

// Where the report may be shown in a box: settles, at the start and before any thread exists,
// what the box's libraries will read from the environment.
void PrepareBox();
