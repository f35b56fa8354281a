// The terminal as the display board: F2 draws the current picture inside
// the main frame until a key is pressed.
#pragma once

// Shows picture `file_name` of picture_dir inside the frame, "Previewing
// Image" on row 20, until any key (which is used up); then the cells under
// it come back as they were. A PIC picture, or a TGA that does not decode,
// only gets " Preview not available for this picture" on the status row.
void preview_on_terminal(const char* file_name);
