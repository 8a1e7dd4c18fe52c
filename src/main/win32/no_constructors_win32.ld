/* Added to the default linker script of the shipped build. Nothing there
   runs static constructors (the C runtime would): the program's own
   start-up goes straight to WinMain. So the list of constructors must hold
   only its two end marks; an object that brings one fails the link. */
ASSERT(___DTOR_LIST__ == ___CTOR_LIST__ + 8,
       "a static constructor in the shipped build: nothing would run it (no C runtime)")
