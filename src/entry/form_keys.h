// How the forms read the key that ended a field.
#pragma once

enum class form_move { next, previous, stay, finish };

// Enter, Down, Tab and Ctrl+X go to the next field, Up and Ctrl+E to the
// previous one, PgUp and PgDn stay, Esc finishes. Any other key stays.
form_move form_move_for(int key);

// Moves `field` (0 .. count-1, wrapping) for the key that ended it. False
// when the form ends: Esc, or Enter on the last field.
bool form_step(int key, int& field, int count);
