/*
 * Maps the key that ended a field to a move, then applies that move to the field index. Both parts
 * are plain functions without state, so the forms share them.
 */
#include "entry/form_keys.h"

#include "platform/terminal/keys.h"

form_move form_move_for(int k)
{
    switch (k) {
    case key::enter:
    case key::down:
    case key::tab:
    case key::ctrl_x:
        return form_move::next;
    case key::up:
    case key::ctrl_e:
        return form_move::previous;
    case key::esc:
        return form_move::finish;
    default:
        return form_move::stay;
    }
}

bool form_step(int k, int& field, int count)
{
    switch (form_move_for(k)) {
    case form_move::finish:
        return false;
    case form_move::next:
        // Only Enter ends the form here. With 5 fields, Tab or Down on field 4 wraps to 0, and Up
        // on field 0 goes to 4.
        if (field == count - 1 && k == key::enter) return false;
        field = field == count - 1 ? 0 : field + 1;
        return true;
    case form_move::previous:
        field = field == 0 ? count - 1 : field - 1;
        return true;
    case form_move::stay:
        return true;
    }
    return true;
}
