# %% [markdown]
# # Stepping an attenuator
#
# Steps one attenuator through a list of settings through the running panel, waits at
# each step until the module has arrived, reads the position back and takes the status
# word, and writes every step to a CSV file. Run it cell by cell in an editor that knows
# `# %%` cells (or as a notebook through jupytext), or whole: `python3 attenuator_steps.py`.
#
# It needs the `tavro` package (`pip install ./python`, or the .deb) and a panel that
# holds the unit.

# %%
import csv
import datetime

import tavro

MODULE = "A3"  # the attenuator to step
STEPS = [0, 25, 50, 75, 100]  # percent
CSV_PATH = "attenuator_steps.csv"
TIMEOUT_S = 30  # for each arrival

# %% [markdown]
# Connect to the one unit served on this machine (`tavro.connect(port=2)` chooses the
# panel that holds port 2 where several are served).

# %%
unit = tavro.connect()
print(unit)
if MODULE not in unit.modules:
    raise SystemExit("%s is not on this unit; it has %s" % (MODULE, ", ".join(unit.modules)))

# %% [markdown]
# Step, wait for each arrival, read back. A setting outside the attenuator's limits would
# raise `tavro.OutOfLimits` before anything is sent.

# %%
rows = []
for target in STEPS:
    move = unit.set(MODULE, target, wait=True, timeout=TIMEOUT_S)
    position = unit.get(MODULE)
    status = unit.status(MODULE)
    rows.append({
        "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
        "module": MODULE,
        "target": target,
        "position": position,
        "arrived_s": move.elapsed,
        "word": status.word,
        "bits": "; ".join(status.bits),
    })
    print("%s %5.1f %% after %.2f s: %s" % (MODULE, position, move.elapsed, rows[-1]["bits"]))

# %% [markdown]
# Write the steps to the CSV file.

# %%
with open(CSV_PATH, "w", newline="") as f:
    writer = csv.DictWriter(f, fieldnames=list(rows[0]))
    writer.writeheader()
    writer.writerows(rows)
print("%d steps written to %s" % (len(rows), CSV_PATH))

# %%
unit.close()
