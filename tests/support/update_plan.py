"""The update plan as the release tools print it: `pcktool plan`, one row a line
(ROW KIND FOLDER FILE PAYLOAD, the folder "." for the install folder itself)."""
import subprocess
from dataclasses import dataclass


@dataclass
class PlanRow:
    kind: str
    folder: str  # relative to the install folder, "" for the folder itself
    name: str    # the file name the update writes
    payload: str


def read_plan(pcktool):
    """The plan's rows in its order."""
    out = subprocess.run([pcktool, "plan"], check=True, stdout=subprocess.PIPE, text=True).stdout
    rows = []
    for line in out.splitlines():
        _, kind, folder, name, payload = line.split(" ")
        rows.append(PlanRow(kind, "" if folder == "." else folder, name, payload))
    return rows
