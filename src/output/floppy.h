// Writing the order onto a disk folder for mailing.
#pragma once

void make_floppy();
