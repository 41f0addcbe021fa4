"""Every relative link of the README and of docs/*.md leads somewhere, and the link check that
says so finds each kind of dead link."""
import glob
import os
import subprocess
import sys

import pytest

SOURCE = os.environ["TAVRO_SOURCE_DIR"]
CHECK = os.path.join(SOURCE, "scripts", "check-doc-links")


def check(*args, cwd=None):
    return subprocess.run([sys.executable, CHECK] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)


def test_the_readme_and_the_docs_have_no_dead_links():
    pages = [os.path.join(SOURCE, "README.md")] + sorted(
        glob.glob(os.path.join(SOURCE, "docs", "*.md")))
    run = check(*pages)
    assert run.returncode == 0, run.stderr
    # Each page of docs/ is reached from the README: a page nobody links to is lost.
    with open(pages[0], encoding="utf-8") as f:
        readme = f.read()
    for page in pages[1:]:
        assert "](docs/%s" % os.path.basename(page) in readme, page


# A page "a.md" with the text given, beside "b.md" and "pics/p.png"; the problem expected on
# standard error, or None for a page whose links all hold.
B = """# Page b

## A heading with `code`, a [link](a.md) and *emphasis*

## Twice

## Twice

<a id="made-by-hand"></a>
"""
CASES = [
    ("[b](b.md)", None),
    ("[b](b.md#a-heading-with-code-a-link-and-emphasis)", None),
    ("[b](b.md#twice) [b](b.md#twice-1) [b](b.md#made-by-hand)", None),
    ("[b](b.md#twice-2)", "a.md:1: b.md#twice-2: no heading makes the anchor #twice-2"),
    ("[self](#here)\n\n## Here", None),
    ("text\n\n[self](#nowhere)", "a.md:3: #nowhere: no heading makes the anchor #nowhere"),
    ("[gone](missing.md)", "a.md:1: missing.md: no such file"),
    ("![picture](pics/p.png) ![gone](pics/none.png)", "a.md:1: pics/none.png: no such file"),
    ("[a folder](pics/) [b, spaced](b%2Emd \"title\")", None),
    ("a [link over\ntwo lines](missing.md)", "a.md:1: missing.md: no such file"),
    ("[ref]: missing.md", "a.md:1: missing.md: no such file"),
    ("[web](https://example.org/missing.md) [mail](mailto:a@example.org)", None),
    ("`[code](missing.md)`\n\n```\n[block](missing.md)\n```", None),
    ("```\n## Not a heading\n```\n\n[x](#not-a-heading)",
     "a.md:5: #not-a-heading: no heading makes the anchor #not-a-heading"),
]


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "b.md").write_text(B, encoding="utf-8")
    (tmp_path / "pics").mkdir()
    (tmp_path / "pics" / "p.png").write_bytes(b"\x89PNG")
    return tmp_path


@pytest.mark.parametrize("text,problem", CASES)
def test_each_kind_of_dead_link_is_named(folder, text, problem):
    (folder / "a.md").write_text(text + "\n", encoding="utf-8")
    run = check("a.md", cwd=str(folder))
    if problem is None:
        assert run.returncode == 0, run.stderr
        assert run.stderr == ""
    else:
        assert run.returncode == 1
        assert run.stderr.splitlines() == [problem]


def test_pages_only_leaves_out_the_links_to_source_files(folder):
    # An installed copy of the documentation holds its pages and pictures, not the sources.
    (folder / "a.md").write_text("[source](../examples/x.py) [page](gone.md)\n", encoding="utf-8")
    run = check("--pages-only", "a.md", cwd=str(folder))
    assert run.returncode == 1
    assert run.stderr.splitlines() == ["a.md:1: gone.md: no such file"]
    (folder / "a.md").write_text("[source](../examples/x.py) ![p](pics/p.png)\n", encoding="utf-8")
    assert check("--pages-only", "a.md", cwd=str(folder)).returncode == 0
    assert check("a.md", cwd=str(folder)).returncode == 1
