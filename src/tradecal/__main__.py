import sys

from tradecal.cli import main

sys.exit(main())
