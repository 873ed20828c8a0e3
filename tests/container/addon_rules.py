#!/usr/bin/python3
"""The add-on repository in packaging/homeassistant checked against the rules
the Home Assistant Supervisor applies when it reads an add-on repository,
written out here from its source (home-assistant/supervisor 2026.08.0,
commit 090ef31e: store/validate.py SCHEMA_REPOSITORY_CONFIG, apps/validate.py
_SCHEMA_APP_CONFIG, SCHEMA_BUILD_CONFIG, SCHEMA_APP_TRANSLATIONS, validate.py
docker_image, apps/options.py RE_SCHEMA_ELEMENT and the options check), plus
a few rules of our own that keep the files consistent with each other.

  addon_rules.py REPOSITORY_DIR          checks the repository: exit 0 when clean
  addon_rules.py --planted REPOSITORY_DIR
      checks that each fault of the table below, planted into a copy of the
      files, is caught with the expected words.
"""
import copy
import os
import re
import sys
from urllib.parse import urlparse

import yaml

# --- the Supervisor's rules
RE_SLUG_FIELD = re.compile(r"^[-_.A-Za-z0-9]+$")
ARCH_ALL_COMPAT = ["aarch64", "amd64", "armhf", "armv7", "i386"]
STARTUP = ["initialize", "system", "services", "application", "once"]
BOOT = ["auto", "manual", "manual_only"]
STAGE = ["stable", "experimental", "deprecated"]
BACKUP = ["hot", "cold"]
ROLES = ["default", "homeassistant", "backup", "manager", "admin"]
MAP_TYPES = ["data", "config", "ssl", "local_apps", "backup", "share", "media", "homeassistant_config",
             "all_app_configs", "app_config", "addons", "all_addon_configs", "addon_config"]
RE_SERVICE = re.compile(r"^(?P<service>mqtt|mysql):(?P<rights>provide|want|need)$")
RE_DOCKER_IMAGE_BUILD = re.compile(r"^([a-zA-Z\-\.:\d{}]+/)*?([\-\w{}]+)/([\-\w{}]+)(:[\.\-\w{}]+)?$")
RE_IMAGE_PATH_COMPONENT = re.compile(r"^[a-z0-9{][a-z0-9.\-_{}]*$")
RE_SCHEMA_ELEMENT = re.compile(
    r"^(?:|bool|email|url|port|device(?:\((?P<filter>subsystem=[a-z]+)\))?"
    r"|str(?:\((?P<s_min>\d+)?,(?P<s_max>\d+)?\))?"
    r"|password(?:\((?P<p_min>\d+)?,(?P<p_max>\d+)?\))?"
    r"|int(?:\((?P<i_min>-?\d+)?,(?P<i_max>-?\d+)?\))?"
    r"|float(?:\((?P<f_min>-?\d*\.?\d+)?,(?P<f_max>-?\d*\.?\d+)?\))?"
    r"|match\((?P<match>.*)\)|list\((?P<list>.+)\))\??$")
BOOLEAN_WORDS = ["1", "true", "yes", "on", "enable", "0", "false", "no", "off", "disable"]
RE_WATCHDOG = re.compile(r"^(?:https?|\[PROTO:\w+\]|tcp):\/\/\[HOST\]:(\[PORT:\d+\]|\d+).*$")
RE_WEBUI = re.compile(r"^(?:https?|\[PROTO:\w+\]):\/\/\[HOST\]:\[PORT:\d+\].*$")


def is_url(value):
    if not isinstance(value, str):
        return False
    parsed = urlparse(value)
    return bool(parsed.scheme) and bool(parsed.netloc)


def is_boolean(value):  # voluptuous Boolean()
    return isinstance(value, bool) or (isinstance(value, (int, str)) and str(value).lower() in BOOLEAN_WORDS)


def is_int(value):  # voluptuous Coerce(int)
    try:
        int(value)
        return True
    except (TypeError, ValueError):
        return False


def docker_image_problem(image):
    if not isinstance(image, str) or not image:
        return "image must be a non-empty string"
    first, _, rest = image.partition("/")
    registry, path = ("", image)
    if rest and ("." in first or ":" in first or first == "localhost"):
        registry, path = first, rest
    if registry and registry != registry.lower():
        return f"image registry must be lowercase: {image}"
    if not path:
        return f"image has no name: {image}"
    if ":" in path:
        return f"image must not contain a tag (the version is managed separately): {image}"
    for component in path.split("/"):
        if not RE_IMAGE_PATH_COMPONENT.match(component):
            return f"invalid image path component '{component}' in: {image}"
    return None


def check_repository(repo):
    errors = []
    if not isinstance(repo, dict):
        return ["repository.yaml: not a mapping"]
    if not isinstance(repo.get("name"), str):
        errors.append("repository.yaml: name is required and must be a string")
    if "url" in repo and not is_url(repo["url"]):
        errors.append("repository.yaml: url is not a URL")
    if "maintainer" in repo and not isinstance(repo["maintainer"], str):
        errors.append("repository.yaml: maintainer must be a string")
    return errors


def check_schema_element(element, where, errors):
    if isinstance(element, str):
        if not RE_SCHEMA_ELEMENT.match(element):
            errors.append(f"config.yaml: schema {where}: unknown type '{element}'")
    elif isinstance(element, list):
        if len(element) != 1:
            errors.append(f"config.yaml: schema {where}: a list holds one element type")
        for item in element:
            if isinstance(item, list):
                errors.append(f"config.yaml: schema {where}: a list may not directly contain another list")
            else:
                check_schema_element(item, where + "[]", errors)
    elif isinstance(element, dict):
        for key, value in element.items():
            if not isinstance(key, str):
                errors.append(f"config.yaml: schema {where}: key {key!r} is not a string")
            check_schema_element(value, f"{where}.{key}", errors)
    else:
        errors.append(f"config.yaml: schema {where}: {element!r} is not a type")


def option_problem(typ, value, key):
    """apps/options.py: one option's value against its type."""
    if value is None:
        return f"missing required option '{key}'"
    match = RE_SCHEMA_ELEMENT.match(typ)
    base = typ.rstrip("?")
    if base.startswith(("str", "password")):
        text = str(value)
        low, high = match.group("s_min") or match.group("p_min"), match.group("s_max") or match.group("p_max")
        if (low and len(text) < int(low)) or (high and len(text) > int(high)):
            return f"option '{key}': length of '{text}' out of range"
    elif base.startswith("int"):
        if isinstance(value, bool) or not is_int(value):
            return f"option '{key}': '{value}' is not an integer"
        low, high = match.group("i_min"), match.group("i_max")
        if (low and int(value) < int(low)) or (high and int(value) > int(high)):
            return f"option '{key}': {value} out of range"
    elif base == "bool":
        if not is_boolean(value):
            return f"option '{key}': '{value}' is not a boolean"
    elif base == "port":
        if not is_int(value) or not 1 <= int(value) <= 65535:
            return f"option '{key}': '{value}' is not a port (1 to 65535)"
    elif base.startswith("match"):
        if not re.fullmatch(match.group("match"), str(value)):
            return f"option '{key}': '{value}' does not match {match.group('match')}"
    return None


def check_options(schema, options, where, errors):
    """Every option named in the schema, with a value of its type; options
    the schema marks required (no '?') present."""
    if not isinstance(options, dict):
        errors.append(f"config.yaml: options {where}: not a mapping")
        return
    for key, value in options.items():
        if key not in schema:
            errors.append(f"config.yaml: option '{where}{key}' does not exist in the schema")
            continue
        typ = schema[key]
        if isinstance(typ, dict):
            check_options(typ, value, f"{where}{key}.", errors)
        elif isinstance(typ, list):
            if not isinstance(value, list):
                errors.append(f"config.yaml: option '{where}{key}' must be a list")
        elif isinstance(typ, str) and RE_SCHEMA_ELEMENT.match(typ):
            problem = option_problem(typ, value, where + key)
            if problem:
                errors.append("config.yaml: " + problem)
    for key, typ in schema.items():
        if key in options:
            continue
        if isinstance(typ, str) and not typ.endswith("?"):
            errors.append(f"config.yaml: missing required option '{where}{key}'")
        if isinstance(typ, dict):
            check_options(typ, {}, f"{where}{key}.", errors)


def check_config(config):
    errors = []
    if not isinstance(config, dict):
        return ["config.yaml: not a mapping"]
    for key in ("name", "version", "slug", "description", "arch"):
        if key not in config:
            errors.append(f"config.yaml: {key} is required")
    for key in ("name", "description"):
        if key in config and not isinstance(config[key], str):
            errors.append(f"config.yaml: {key} must be a string")
    if "version" in config and not isinstance(config["version"], (str, int, float)):
        errors.append("config.yaml: version must be a version")
    if "slug" in config and not (isinstance(config["slug"], str) and RE_SLUG_FIELD.match(config["slug"])):
        errors.append(f"config.yaml: slug {config['slug']!r} is not of letters, digits, '-', '_' and '.'")
    if "arch" in config:
        if not isinstance(config["arch"], list) or not config["arch"]:
            errors.append("config.yaml: arch must be a list")
        else:
            for arch in config["arch"]:
                if arch not in ARCH_ALL_COMPAT:
                    errors.append(f"config.yaml: arch {arch!r} is not one of {ARCH_ALL_COMPAT}")
    if "url" in config and not is_url(config["url"]):
        errors.append("config.yaml: url is not a URL")
    for key, allowed in (("startup", STARTUP), ("boot", BOOT), ("stage", STAGE), ("backup", BACKUP),
                         ("hassio_role", ROLES)):
        if key in config and config[key] not in allowed:
            errors.append(f"config.yaml: {key} {config[key]!r} is not one of {allowed}")
    for key in ("init", "advanced", "ingress", "ingress_stream", "panel_admin", "host_network", "host_pid",
                "host_ipc", "host_uts", "host_dbus", "udev", "tmpfs", "apparmor", "full_access", "audio", "video",
                "gpio", "usb", "uart", "devicetree", "kernel_modules", "realtime", "hassio_api",
                "homeassistant_api", "stdin", "legacy", "docker_api", "auth_api", "journald"):
        if key in config and not is_boolean(config[key]):
            errors.append(f"config.yaml: {key} must be a boolean")
    if "watchdog" in config and not (isinstance(config["watchdog"], str) and RE_WATCHDOG.match(config["watchdog"])):
        errors.append("config.yaml: watchdog is not of the form tcp://[HOST]:port")
    if "webui" in config and not (isinstance(config["webui"], str) and RE_WEBUI.match(config["webui"])):
        errors.append("config.yaml: webui is not of the form http://[HOST]:[PORT:n]/")
    if "services" in config:
        if not isinstance(config["services"], list):
            errors.append("config.yaml: services must be a list")
        else:
            for service in config["services"]:
                if not (isinstance(service, str) and RE_SERVICE.match(service)):
                    errors.append(f"config.yaml: service {service!r} is not mqtt|mysql:provide|want|need")
    if "map" in config:
        for entry in config["map"] if isinstance(config["map"], list) else [None]:
            kind = entry.get("type") if isinstance(entry, dict) else None
            if kind not in MAP_TYPES:
                errors.append(f"config.yaml: map entry {entry!r} has no known type")
    if "image" in config:
        problem = docker_image_problem(config["image"])
        if problem:
            errors.append("config.yaml: " + problem)
    if "timeout" in config and not (is_int(config["timeout"]) and 10 <= int(config["timeout"]) <= 300):
        errors.append(f"config.yaml: timeout {config['timeout']!r} is not within 10 to 300 seconds")
    options = config.get("options", {})
    if not isinstance(options, dict):
        errors.append("config.yaml: options must be a mapping")
    schema = config.get("schema", {})
    if schema is not False:
        if not isinstance(schema, dict):
            errors.append("config.yaml: schema must be a mapping or false")
        else:
            for key, element in schema.items():
                check_schema_element(element, key, errors)
            if isinstance(options, dict) and not any("unknown type" in e for e in errors):
                check_options(schema, options, "", errors)
    return errors


def check_build(build):
    errors = []
    if not isinstance(build, dict):
        return ["build.yaml: not a mapping"]
    build_from = build.get("build_from", {})
    if isinstance(build_from, str):
        if not RE_DOCKER_IMAGE_BUILD.match(build_from):
            errors.append(f"build.yaml: build_from {build_from!r} is not an image name")
    elif isinstance(build_from, dict):
        for arch, image in build_from.items():
            if arch not in ARCH_ALL_COMPAT:
                errors.append(f"build.yaml: build_from names the unknown architecture {arch!r}")
            if not (isinstance(image, str) and RE_DOCKER_IMAGE_BUILD.match(image)):
                errors.append(f"build.yaml: build_from {arch}: {image!r} is not an image name")
    else:
        errors.append("build.yaml: build_from must be an image or a mapping of architectures to images")
    if "squash" in build and not is_boolean(build["squash"]):
        errors.append("build.yaml: squash must be a boolean")
    for key in ("args", "labels"):
        value = build.get(key, {})
        if not isinstance(value, dict) or not all(isinstance(k, str) and isinstance(v, str) for k, v in value.items()):
            errors.append(f"build.yaml: {key} must map strings to strings")
    return errors


def check_translation_entry(entry, where, errors):
    if not isinstance(entry, dict) or not isinstance(entry.get("name"), str):
        errors.append(f"translations: {where} needs a name")
        return
    if entry.get("description") is not None and not isinstance(entry["description"], str):
        errors.append(f"translations: {where}: description must be a string")
    for key, field in (entry.get("fields") or {}).items():
        check_translation_entry(field, f"{where}.{key}", errors)


def check_translations(translations, schema):
    errors = []
    if not isinstance(translations, dict):
        return ["translations/en.yaml: not a mapping"]
    configuration = translations.get("configuration", {})
    if not isinstance(configuration, dict):
        return ["translations/en.yaml: configuration must be a mapping"]
    for key, entry in configuration.items():
        check_translation_entry(entry, key, errors)
        # Ours: a translation for an option that does not exist is a typo.
        if isinstance(schema, dict) and key not in schema:
            errors.append(f"translations/en.yaml: '{key}' is not an option of config.yaml")
    if isinstance(schema, dict):
        for key in schema:
            if key not in configuration:
                errors.append(f"translations/en.yaml: option '{key}' has no name for the user")
    return errors


def load(files, name):
    try:
        return yaml.safe_load(files[name])
    except yaml.YAMLError as error:
        return error


def check_files(files, addon):
    """files: relative name -> text (the YAML files) or bytes (images)."""
    errors = []
    loaded = {}
    for name in ("repository.yaml", f"{addon}/config.yaml", f"{addon}/build.yaml", f"{addon}/translations/en.yaml"):
        if name not in files:
            errors.append(f"{name}: missing")
            continue
        loaded[name] = load(files, name)
        if isinstance(loaded[name], yaml.YAMLError):
            errors.append(f"{name}: not YAML: {loaded[name]}".splitlines()[0])
            loaded[name] = None
    if errors:
        return errors
    config = loaded[f"{addon}/config.yaml"]
    build = loaded[f"{addon}/build.yaml"]
    errors += check_repository(loaded["repository.yaml"])
    errors += check_config(config)
    errors += check_build(build)
    errors += check_translations(loaded[f"{addon}/translations/en.yaml"],
                                 config.get("schema") if isinstance(config, dict) else None)
    # Ours: the folder is the slug; what is built is what config.yaml lists.
    if isinstance(config, dict) and config.get("slug") != addon:
        errors.append(f"config.yaml: slug {config.get('slug')!r} is not the folder's name {addon!r}")
    if isinstance(config, dict) and isinstance(build, dict) and isinstance(build.get("build_from"), dict):
        if sorted(build["build_from"]) != sorted(config.get("arch") or []):
            errors.append("build.yaml: build_from's architectures are not config.yaml's arch")
    for name, want in (("icon.png", (128, 128)), ("logo.png", None)):
        data = files.get(f"{addon}/{name}")
        if data is None:
            errors.append(f"{name}: missing (the store shows none)")
            continue
        size = png_size_of_bytes(data)
        if size is None:
            errors.append(f"{name}: not a PNG")
        elif want and size != want:
            errors.append(f"{name}: {size[0]}x{size[1]}, expected {want[0]}x{want[1]}")
    for name in ("DOCS.md", "CHANGELOG.md", "Dockerfile"):
        if f"{addon}/{name}" not in files:
            errors.append(f"{name}: missing")
    return errors


def png_size_of_bytes(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def read_repository(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            with open(path, "rb") as f:
                data = f.read()
            files[relative] = data.decode() if name.endswith((".yaml", ".md")) else data
    addons = sorted({r.split("/")[0] for r in files if r.endswith("/config.yaml") and r.count("/") == 1})
    return files, addons


# --- planted faults: (what, file, change of the parsed YAML or of the bytes, words of the error)
def edit(name, change):
    def apply(files, addon):
        key = name.replace("ADDON", addon)
        data = yaml.safe_load(files[key])
        change(data)
        files[key] = yaml.safe_dump(data)
    return apply


def drop(name):
    def apply(files, addon):
        del files[name.replace("ADDON", addon)]
    return apply


def put(key, value):
    return lambda d: d.__setitem__(key, value)


def delete(key):
    return lambda d: d.pop(key)


PLANTED = [
    ("repository without a name", edit("repository.yaml", delete("name")), "name is required"),
    ("repository url not a URL", edit("repository.yaml", put("url", "homepanel")), "url is not a URL"),
    ("add-on without a version", edit("ADDON/config.yaml", delete("version")), "version is required"),
    ("add-on without a description", edit("ADDON/config.yaml", delete("description")), "description is required"),
    ("slug with a space", edit("ADDON/config.yaml", put("slug", "homepanel gateway")), "slug"),
    ("unknown architecture", edit("ADDON/config.yaml", put("arch", ["amd64", "x86_64"])), "arch 'x86_64'"),
    ("unknown startup", edit("ADDON/config.yaml", put("startup", "later")), "startup 'later'"),
    ("unknown boot", edit("ADDON/config.yaml", put("boot", "always")), "boot 'always'"),
    ("service with a wrong right", edit("ADDON/config.yaml", put("services", ["mqtt:needed"])), "mqtt:needed"),
    ("image with a tag", edit("ADDON/config.yaml", put("image", "ghcr.io/homepanel/{arch}-gw:1.0")), "tag"),
    ("image registry in capitals", edit("ADDON/config.yaml", put("image", "GHCR.io/homepanel/{arch}-gw")),
     "lowercase"),
    ("image name in capitals", edit("ADDON/config.yaml", put("image", "ghcr.io/HomePanel/{arch}-gw")),
     "path component"),
    ("timeout under 10 s", edit("ADDON/config.yaml", put("timeout", 5)), "timeout 5"),
    ("init not a boolean", edit("ADDON/config.yaml", put("init", "maybe")), "init must be a boolean"),
    ("schema type unknown", edit("ADDON/config.yaml", lambda d: d["schema"].__setitem__("relay_port", "portnumber")),
     "unknown type 'portnumber'"),
    ("option missing from the schema", edit("ADDON/config.yaml", lambda d: d["options"].__setitem__("colour", "red")),
     "'colour' does not exist in the schema"),
    ("required option without a default",
     edit("ADDON/config.yaml", lambda d: d["options"].pop("controller_host")), "missing required option 'controller_host'"),
    ("default not a port", edit("ADDON/config.yaml", lambda d: d["options"].__setitem__("relay_port", 70000)),
     "not a port"),
    ("default out of range", edit("ADDON/config.yaml", lambda d: d["options"].__setitem__("poll_seconds", -1)),
     "out of range"),
    ("map with an unknown folder", edit("ADDON/config.yaml", put("map", [{"type": "home"}])), "no known type"),
    ("build_from for an unknown architecture",
     edit("ADDON/build.yaml", lambda d: d["build_from"].__setitem__("sparc", "debian/debian:bookworm")),
     "unknown architecture 'sparc'"),
    ("build_from not an image", edit("ADDON/build.yaml", lambda d: d["build_from"].__setitem__("amd64", "debian")),
     "is not an image name"),
    ("build label not a string", edit("ADDON/build.yaml", put("labels", {"a": 1})), "labels must map strings"),
    ("translation without a name",
     edit("ADDON/translations/en.yaml", lambda d: d["configuration"]["relay_port"].pop("name")),
     "relay_port needs a name"),
    ("translation of an option that does not exist",
     edit("ADDON/translations/en.yaml", lambda d: d["configuration"].__setitem__("colour", {"name": "Colour"})),
     "'colour' is not an option"),
    ("option without a translation",
     edit("ADDON/translations/en.yaml", lambda d: d["configuration"].pop("verbose")), "option 'verbose' has no name"),
    ("config.yaml not YAML", lambda files, addon: files.__setitem__(f"{addon}/config.yaml", "name: [unclosed"),
     "not YAML"),
    ("icon missing", drop("ADDON/icon.png"), "icon.png: missing"),
    ("icon of the wrong size", lambda files, addon: files.__setitem__(
        f"{addon}/icon.png", files[f"{addon}/logo.png"]), "icon.png: 250x100"),
    ("documentation missing", drop("ADDON/DOCS.md"), "DOCS.md: missing"),
]


def main():
    arguments = sys.argv[1:]
    planted = arguments[:1] == ["--planted"]
    if planted:
        arguments = arguments[1:]
    if len(arguments) != 1:
        sys.exit(__doc__)
    files, addons = read_repository(arguments[0])
    if not addons:
        sys.exit(f"{arguments[0]}: no add-on folder with a config.yaml")
    failed = False
    for addon in addons:
        errors = check_files(files, addon)
        for error in errors:
            print(f"FAIL: {addon}: {error}")
        failed |= bool(errors)
        if not errors:
            print(f"ok: {addon}: repository.yaml, config.yaml, build.yaml, translations, images follow the Supervisor's rules")
        if planted and not errors:
            for what, plant, words in PLANTED:
                changed = copy.deepcopy(files)
                plant(changed, addon)
                caught = check_files(changed, addon)
                if any(words in error for error in caught):
                    print(f"ok: planted '{what}' caught")
                else:
                    failed = True
                    print(f"FAIL: planted '{what}' not caught (expected '{words}', got {caught})")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
