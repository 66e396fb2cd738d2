# The context egress guard: manifest, scan, gate and scan inputs.
