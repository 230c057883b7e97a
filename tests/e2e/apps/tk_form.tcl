# A Tk window: Tk draws its own widgets and shows nothing to accessibility tools.
wm title . "Kavio Tk Form"
label .out -text Waiting
button .go -text Go -command {.out configure -text Pressed}
pack .go .out
