"""mono's registry on disk, as its Unix back end keeps it.

With MONO_REGISTRY_PATH=ROOT, HKEY_LOCAL_MACHINE is the folder ROOT/LocalMachine;
every key is a folder below it whose name is the key name in lower case (mono
lower-cases a name before it opens it, so a folder with capitals is listed as
a subkey but cannot be opened), and a key's values are in the file values.xml
in its folder:

    <values>
      <value name="DisplayName" type="string">JTL-Wawi</value>
      <value name="Flags" type="int">5</value>
    </values>

Types: string, expand, int, qword, bytearray (base64) and string-array (one
<string> element per entry). Subkeys are listed in the order the file system
reads the folder. The registry views (32/64-bit) are all the same tree under
mono: Wow6432Node is an ordinary key there.
"""
import base64
import pathlib
import xml.etree.ElementTree as ET

WOW64_UNINSTALL = r"Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


class Registry:
    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)

    def folder(self, key):
        """The folder of a key below HKEY_LOCAL_MACHINE, given as Windows names it."""
        return self.root.joinpath("LocalMachine", *key.lower().split("\\"))

    def set_key(self, key, values):
        """Creates the key with these values: str is a string, int a DWORD,
        list a multi-string, bytes binary data, (type, text) any mono type."""
        folder = self.folder(key)
        folder.mkdir(parents=True, exist_ok=True)
        root = ET.Element("values")
        for name, value in values.items():
            element = ET.SubElement(root, "value", name=name)
            if isinstance(value, tuple):
                element.set("type", value[0])
                element.text = value[1]
            elif isinstance(value, str):
                element.set("type", "string")
                element.text = value
            elif isinstance(value, bool) or not isinstance(value, (int, list, bytes)):
                raise TypeError(f"no registry type for {value!r}")
            elif isinstance(value, int):
                element.set("type", "int")
                element.text = str(value)
            elif isinstance(value, list):
                element.set("type", "string-array")
                for item in value:
                    ET.SubElement(element, "string").text = item
            else:
                element.set("type", "bytearray")
                element.text = base64.b64encode(value).decode("ascii")
        ET.ElementTree(root).write(folder / "values.xml", encoding="utf-8")
        return folder

    def uninstall_entry(self, base, subkey, **values):
        """An entry below one of the two Uninstall keys."""
        return self.set_key(base + "\\" + subkey, values)
