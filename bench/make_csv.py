"""Writes an import-like CSV file of about SIZE bytes: a header and rows of 8
columns, separator ';', some fields quoted with separators, doubled quotes and
line breaks inside. Fixed seed, so every run gets the same bytes.
    make_csv.py [--quoted] FILE SIZE [ROWS]
With ROWS the file has exactly that many data rows instead. With --quoted the
file has the shape of a spreadsheet export with addresses, which quotes more:
every 7th row has a quoted shipping information with separators and doubled
quotes inside, every 13th a quoted street with a line break."""
import random
import sys

HEADER = ["Order", "Tracking", "cVersandInformationen", "cVersandDatum",
          "Kunde", "Strasse", "Ort", "Gewicht"]
CARRIERS = ["DHL Paket", "DPD Classic", "GLS", "Hermes", "UPS Standard"]
NAMES = ["Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner"]
STREETS = ["Hauptstraße", "Bahnhofstr.", "Gartenweg", "Am Markt", "Lindenallee"]
CITIES = ["Berlin", "Köln", "München", "Hamburg", "Leipzig", "Dresden"]


def quote(field):
    return '"' + field.replace('"', '""') + '"'


def row(rng, n, quoted):
    info = rng.choice(CARRIERS)
    customer = f"{rng.choice(NAMES)} GmbH"
    street = f"{rng.choice(STREETS)} {rng.randint(1, 200)}"
    if quoted:
        if n % 7 == 0:
            info = quote(f"{info}; Zustellung \"Nachbar\"; Abstellort \"Garage\"")
        if n % 13 == 0:
            street = quote(f"{street}\r\nHinterhaus; 2. OG")
    else:
        r = rng.random()
        if r < 0.05:
            info = quote(f"{info}; Zustellung \"Nachbar\"")
        elif r < 0.08:
            street = quote(f"{street}\r\nHinterhaus; 2. OG")
        elif r < 0.20:
            customer = quote(customer)
    return ";".join([
        f"AU-{20240000 + n // 1000}-{n % 10000:04}",
        f"{rng.randrange(10**19, 10**20)}",
        info,
        f"{rng.randint(1, 28):02}.{rng.randint(1, 12):02}.2024",
        customer,
        street,
        rng.choice(CITIES),
        f"{rng.randint(1, 3000) / 100:.2f}",
    ])


def main():
    args = sys.argv[1:]
    quoted = bool(args) and args[0] == "--quoted"
    if quoted:
        args = args[1:]
    path, size = args[0], int(args[1])
    rows = int(args[2]) if len(args) > 2 else None
    rng = random.Random(20240305)
    written = 0
    n = 0
    with open(path, "w", encoding="utf-8", newline="") as out:
        line = ";".join(HEADER) + "\r\n"
        out.write(line)
        while (rows is None and written < size) or (rows is not None and n < rows):
            line = row(rng, n, quoted) + "\r\n"
            written += len(line.encode("utf-8"))
            out.write(line)
            n += 1


if __name__ == "__main__":
    main()
