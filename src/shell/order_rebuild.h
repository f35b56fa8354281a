// Rebuilding the order table and the status row from the marks.
#pragma once

void rebuild_order();
