"""Synthetic identity-card scenes for training and testing the card model.

render.py draws card designs (rounded corners, a portrait from real face
images, text lines in the DejaVu fonts, a chip, a machine-readable zone)
and places zero, one or two of them on photographic or textured
backgrounds under perspective, lighting, blur and noise, returning the
image and the cards' corners and orientation classes.
"""
