#include "startup/entry.h"

int main(int argc, char** argv) { return zelk::runEntry(argc, argv); }
