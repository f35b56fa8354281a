// The printed order form and picture list.
#pragma once

bool printer_ready();
void print_order();
void print_image_list();
