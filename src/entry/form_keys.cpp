#include "entry/form_keys.h"

#include "platform/keys.h"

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
