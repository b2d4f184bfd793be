// The checks and questions that settle what a run does and whether it may start.
#pragma once

// Returns when the run may go on; every other outcome ends the program.
void check_restrictions();
