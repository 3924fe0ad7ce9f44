namespace ff::app {}
