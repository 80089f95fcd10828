// The script layer's test seams.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "script_testing.h is for tests, benchmarks and fuzz targets"
#endif

// Frees every open handle's source, as at the program's end.
void Precomp_CloseAllHandlesForTests();
