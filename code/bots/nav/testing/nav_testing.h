// The navigation layer's test seams.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "nav_testing.h is for tests, benchmarks and fuzz targets"
#endif

// Forgets every debug line, polygon and the reachability cycler without calling the host.
void AAS_DebugDrawResetForTests();
