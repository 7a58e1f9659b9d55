/* The .cti is linked from the producer's core archive; this file only gives
   the module target a source of its own. */
