// The program's two boxes, where a person can see them.
#ifndef ZEMTO_WARNING_BOX_H
#define ZEMTO_WARNING_BOX_H

// Shows the box and waits until the person dismisses it.  Where no person
// can see a box (hostDesktopVisible), shows none: one line says so, and the
// call returns at once, so that what comes after the box (the kill) is not
// held by a box that nobody can click.
void showBox(const char *text, const char *caption, bool systemModal);

#endif
