/*
 * Program entry: hands argc and argv to RunProgram and exits with its status.
 */
#include "app/program.h"

int main(int argc, char** argv) { return ff::app::RunProgram(argc, argv); }
