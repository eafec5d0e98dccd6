// The periods last typed, in tenths of a second (single precision), written by Start.
#pragma once

extern float JumpPeriod;
extern float DrinkPeriod;
