"""Loads tradecal._native, the second module of the core's shared library.

Loaded from the core's own file, it is the same library in memory (one
dlopen handle), so it shares the core's day index.  This module replaces
itself in sys.modules with the extension module.
"""

import sys
from importlib.machinery import ExtensionFileLoader
from importlib.util import module_from_spec, spec_from_file_location

from . import tradecal as _core


def _load():
    origin = _core.__spec__.origin
    module_spec = spec_from_file_location(__name__, origin, loader=ExtensionFileLoader(__name__, origin))
    module = module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


sys.modules[__name__] = _load()
