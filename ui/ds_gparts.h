// Graphic parts in the display server's graphic windows: their geometry by part type, the
// requests that create, change and read them, and the built-ins of texts, lines, polylines,
// polygons, rectangles, images and composites, and of moving, stacking, walking, finding and
// destroying parts. The shell keeps no part: only the ids the 4GL program holds.
#pragma once
#include <cstdint>
#include <vector>

// The geometry requests by part type (1 text ... 9 composite); values are 16-bit inside the shell.
void ds_set_geometry(int type, const int16_t *values, int count);
void ds_query_geometry(int type);
// From the current process's reply: false (reported) for a type outside 1..9.
bool ds_get_geometry(int type, std::vector<int16_t> *values);
// Places a new part in the window's stacking order: 0 first (0), -1 last (1), else after `ref` (2).
void ds_set_sequence(int32_t ref);
int32_t ds_create_gpart(int32_t ref, int32_t window, int type, int32_t gc, const int16_t *values, int count);
// ChangeSubObject addressed to the window with the part's geometry of that type.
void ds_change_gpart(int32_t window, int32_t part, int type, const int16_t *values, int count);
// Re-entrant: 1 the reply (type and values read), 0 waiting, -1 a reply error.
int ds_get_gpart_geometry(int32_t window, int32_t part, int kind, int *type, std::vector<int16_t> *values);

void ds_gparts_install();
