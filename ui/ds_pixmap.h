// The pixmap built-ins: get.pixmap.info, compress.pixmap and decompress.pixmap, over the GIF
// codec of ui/gif_codec.h. GIF data and pixels live in 4GL strings (one byte per pixel), the
// palette in a LONG array of 0x00RRGGBB entries.
#pragma once

void ds_pixmap_install();
