// Graphic contexts and font sets of the display server: their attributes travel as a mask and
// an array of longs (element i belongs to row i of the attribute table; the mask bit 1 << i
// selects it). The requests and the built-ins create, change, read and destroy them and measure
// texts.
#pragma once
#include <cstdint>

int32_t ds_create_gc(int32_t parent, int32_t mask, const int32_t *values, int count);
void ds_change_gc(int32_t gc, int32_t mask, const int32_t *values, int count);

void ds_gc_install();
