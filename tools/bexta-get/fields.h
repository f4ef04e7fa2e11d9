/* Form fields read from a file for -d @FILE. */
#ifndef BEXTA_GET_FIELDS_H
#define BEXTA_GET_FIELDS_H

#include "options.h"

/* Adds one field per "name=value" line of the file (the value may hold '=';
 * blank lines are skipped; CR LF and LF both end a line). The file's text
 * stays in a block appended to loaded. 0, or 1 with a message. */
int bg_load_fields(const char *path, bg_list *fields, bg_list *loaded);

#endif
