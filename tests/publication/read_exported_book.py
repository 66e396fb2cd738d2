"""Reads an exported EPUB or DOCX the way other programs do and prints what a
reader gets, as one JSON object: pandoc's reading of the book (title, creators
and language of its metadata, its level-1 headings, its italic and bold runs,
its whole text), and for a DOCX also python-docx's reading (paragraph styles,
core properties, italic and bold runs).

Usage: read_exported_book.py <book.epub|book.docx>
"""

import json
import subprocess
import sys


def inline_text(inlines):
    """The plain text of a list of pandoc inlines."""
    out = []
    for node in inlines:
        kind = node.get("t")
        content = node.get("c")
        if kind == "Str":
            out.append(content)
        elif kind in ("Space", "SoftBreak", "LineBreak"):
            out.append(" ")
        elif kind in ("Emph", "Strong", "Underline", "SmallCaps", "Strikeout"):
            out.append(inline_text(content))
        elif kind in ("Span", "Link"):
            out.append(inline_text(content[1]))
        elif kind == "Quoted":
            out.append(inline_text(content[1]))
    return "".join(out)


def meta_text(value):
    """The plain text of a pandoc metadata value, lists joined by '|'."""
    kind = value.get("t")
    content = value.get("c")
    if kind in ("MetaInlines",):
        return inline_text(content)
    if kind == "MetaString":
        return content
    if kind == "MetaList":
        return "|".join(meta_text(item) for item in content)
    if kind == "MetaMap":
        return meta_text(content["text"]) if "text" in content else ""
    if kind == "MetaBlocks":
        return " ".join(inline_text(block.get("c", [])) for block in content if block.get("t") in ("Para", "Plain"))
    return ""


def walk(node, found):
    """Collects headings, emphasis counts and paragraph texts of a pandoc tree."""
    if isinstance(node, list):
        for item in node:
            walk(item, found)
        return
    if not isinstance(node, dict):
        return
    kind = node.get("t")
    if kind == "Header" and node["c"][0] == 1:
        found["headings"].append(inline_text(node["c"][2]))
    elif kind == "Emph":
        found["italic"] += 1
    elif kind == "Strong":
        found["bold"] += 1
    if kind in ("Para", "Plain", "Header"):
        inlines = node["c"][2] if kind == "Header" else node["c"]
        found["text"].append(inline_text(inlines))
    if "c" in node:
        walk(node["c"], found)


def read_with_pandoc(path, reader):
    tree = json.loads(subprocess.run(["pandoc", "-f", reader, "-t", "json", path], check=True,
                                     capture_output=True, text=True).stdout)
    found = {"headings": [], "italic": 0, "bold": 0, "text": []}
    walk(tree["blocks"], found)
    meta = {key: meta_text(value) for key, value in tree["meta"].items()}
    return {"meta": meta, "headings": found["headings"], "italic": found["italic"], "bold": found["bold"],
            "text": "\n".join(found["text"])}


def read_with_python_docx(path):
    import docx

    document = docx.Document(path)
    paragraphs = [{"style": p.style.name, "text": p.text} for p in document.paragraphs]
    runs = [run for p in document.paragraphs for run in p.runs]
    return {"title": document.core_properties.title, "author": document.core_properties.author,
            "paragraphs": paragraphs, "italic": sum(1 for run in runs if run.italic),
            "bold": sum(1 for run in runs if run.bold)}


def main():
    path = sys.argv[1]
    if path.endswith(".epub"):
        print(json.dumps({"pandoc": read_with_pandoc(path, "epub")}, ensure_ascii=False))
    else:
        print(json.dumps({"pandoc": read_with_pandoc(path, "docx"), "docx": read_with_python_docx(path)},
                         ensure_ascii=False))


main()
