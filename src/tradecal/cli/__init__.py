"""The tradecal command line: trading days, holidays, trading hours and month
grids of the NSE calendar from a shell, and the console dialogues that keep it current.

Its modules by job: `args` (argument types and the declaration of a command),
`dates` (days as it reads and writes them), `answers` (the calendar's answers
about days), `output` (text, JSON and CSV), `version` (the installed version),
one module per group of commands (`questions`, `sessions`, `cal`, `ical`, `upkeep`),
`parser` (which gathers them), `status` (the exit statuses) and `run`
(running a command to its exit status). A new command is a `register`
function in its module and its name under that module in
`parser.COMMAND_MODULES`."""

from tradecal.cli.run import main

__all__ = ["main"]
