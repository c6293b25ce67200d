#!/usr/bin/env python3
"""Writes symbol_table.inc, the sorted (key, code point) array behind lookup_symbol.

Rows come from four groups: the single printable characters, the styled alphabets written as a
style command with one braced argument (\\mathbb{R}), the styled alphabets written as one control
word (\\BbbR), and the other control sequences, whose names are listed in symbol_names.txt.

The styled rows follow the layout of Unicode's Mathematical Alphanumeric Symbols block, with the
holes that Letterlike Symbols fills. A control sequence of symbol_names.txt takes, in this order:
the value fixed in FIXED below, the value in the unicode-math table of TeX Live (read from the
texlive-luatex package, fetched with apt-get download when no path is given), a name in ALIASES,
the upright Greek rule, the WHATWG character reference of the same name, and the Unicode
character of the same name. A name that none of these resolves stops the script.

Usage: gen_symbol_table.py [unicode-math table] > symbol_table.inc
"""
import glob
import html.entities
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))

# Values that TeX's own meaning of a name decides, where the tables below would pick another
# character (or know none).
FIXED = {
    "\\alpha": "003B1", "\\varepsilon": "003B5", "\\epsilon": "003F5", "\\varphi": "003C6",
    "\\phi": "003D5", "\\Delta": "00394", "\\infty": "0221E", "\\sum": "02211", "\\int": "0222B",
    "\\to": "02192", "\\rightarrow": "02192", "\\le": "02264", "\\leq": "02264", "\\ne": "02260",
    "\\neq": "02260", "\\times": "000D7", "\\pm": "000B1", "\\cdot": "000B7", "\\cdots": "022EF",
    "\\ldots": "02026", "\\dots": "02026", "\\partial": "02202", "\\nabla": "02207",
    "\\hbar": "0210F", "\\emptyset": "02205", "\\varnothing": "02205", "\\in": "02208",
    "\\langle": "027E8", "\\rangle": "027E9", "\\vert": "0007C", "\\lvert": "0007C",
    "\\|": "02016", "\\{": "0007B", "\\lbrace": "0007B", "\\}": "0007D", "\\backslash": "0005C",
    "\\setminus": "029F5", "\\colon": "0003A", "\\:": "0205F", "\\#": "00023", "\\$": "00024",
    "\\%": "00025", "\\&": "00026", "\\_": "0005F", "\\S": "000A7", "\\prime": "02032",
    "\\dprime": "02033", "\\trprime": "02034", "\\qprime": "02057", "\\ell": "02113",
    "\\imath": "00131", "\\jmath": "00237", "\\aleph": "02135", "\\mathring": "0030A",
    # Greek letters outside the classical alphabet and TeX's variant letters.
    "\\Digamma": "003DC", "\\digamma": "003DD", "\\Koppa": "003DE", "\\koppa": "003DF",
    "\\Qoppa": "003D8", "\\qoppa": "003D9", "\\Stigma": "003DA", "\\stigma": "003DB",
    "\\Sampi": "003E0", "\\sampi": "003E1", "\\upKoppa": "003DE", "\\upkoppa": "003DF",
    "\\upoldKoppa": "003D8", "\\upoldkoppa": "003D9", "\\upStigma": "003DA", "\\upstigma": "003DB",
    "\\upSampi": "003E0", "\\upsampi": "003E1", "\\upvarbeta": "003D0", "\\varbeta": "003D0",
    "\\backepsilon": "003F6", "\\partialup": "02202",
    "\\varGamma": "1D6E4", "\\varDelta": "1D6E5", "\\varTheta": "1D6E9", "\\varLambda": "1D6EC",
    "\\varXi": "1D6EF", "\\varPi": "1D6F1", "\\varSigma": "1D6F4", "\\varUpsilon": "1D6F6",
    "\\varPhi": "1D6F7", "\\varPsi": "1D6F9", "\\varOmega": "1D6FA",
    # Relations, arrows and operators under their TeX names.
    "\\ge": "02265", "\\gets": "02190", "\\iff": "027FA", "\\implies": "027F9",
    "\\impliedby": "027F8", "\\land": "02227", "\\lor": "02228", "\\lnot": "000AC",
    "\\owns": "0220B", "\\lang": "027E8", "\\rang": "027E9", "\\lt": "0003C", "\\gt": "0003E",
    "\\circ": "02218", "\\bullet": "02219", "\\diamond": "022C4", "\\bigcirc": "025EF",
    "\\triangle": "025B3", "\\square": "025A1", "\\Box": "025A1", "\\Diamond": "025C7",
    "\\lozenge": "025CA", "\\blacklozenge": "029EB", "\\blacksquare": "025A0",
    "\\blacktriangleup": "025B4", "\\smalltriangleup": "025B5", "\\smalltriangledown": "025BF",
    "\\dotsb": "022EF", "\\dotsc": "02026", "\\dotsi": "022EF", "\\dotsm": "022EF",
    "\\dotso": "02026", "\\vdots": "022EE", "\\ddots": "022F1", "\\adots": "022F0",
    "\\iddots": "022F0", "\\ldotp": "0002E", "\\centerdot": "022C5", "\\lVert": "02016",
    "\\rVert": "02016", "\\rvert": "0007C", "\\VERT": "02980", "\\quad": "02003",
    "\\medspace": "0205F", "\\coloneqq": "02254", "\\Coloneqq": "02A74", "\\eqqcolon": "02255",
    "\\doteqdot": "02251", "\\dotequal": "02250", "\\circledR": "000AE", "\\circledS": "024C8",
    "\\sqrt[3]": "0221B", "\\sqrt[4]": "0221C", "\\overline": "00305", "\\underline": "00332",
    "\\utilde": "00330", "\\wideparen": "023DC", "\\not": "00338", "\\nin": "02209",
    "\\notni": "0220C", "\\leadsto": "02933", "\\lhd": "022B2", "\\rhd": "022B3",
    "\\unlhd": "022B4", "\\unrhd": "022B5", "\\LHD": "025C0", "\\RHD": "025B6",
    "\\nunlhd": "022EC", "\\nunrhd": "022ED", "\\ntriangleleft": "022EA",
    "\\ntriangleright": "022EB", "\\smallfrown": "02322", "\\smallsmile": "02323",
    "\\smallint": "0222B", "\\thickapprox": "02248", "\\thicksim": "0223C",
    "\\shortmid": "02223", "\\nshortmid": "02224", "\\nshortparallel": "02226",
    "\\varparallel": "02AFD", "\\varpropto": "0221D", "\\varprod": "02A09",
    "\\ngeqslant": "02A7E", "\\nleqslant": "02A7D", "\\ngeqq": "02267", "\\nsubseteqq": "02AC5",
    "\\npreceq": "02AAF", "\\nsucceq": "02AB0", "\\gvertneqq": "02269", "\\lvertneqq": "02268",
    "\\varsubsetneq": "0228A", "\\varsubsetneqq": "02ACB", "\\varsupsetneq": "0228B",
    "\\varsupsetneqq": "02ACC", "\\circlearrowleft": "021BA", "\\circlearrowright": "021BB",
    "\\dasharrow": "021E2", "\\dashrightarrow": "021E2", "\\dashleftarrow": "021E0",
    "\\restriction": "021BE", "\\ggcurly": "02ABC", "\\llcurly": "02ABB", "\\gggtr": "022D9",
    "\\llless": "022D8", "\\apprge": "02273", "\\apprle": "02272", "\\llbracket": "027E6",
    "\\rrbracket": "027E7", "\\Lbrack": "027E6", "\\Rbrack": "027E7", "\\Lparen": "02985",
    "\\Rparen": "02986", "\\limg": "02987", "\\rimg": "02988", "\\lblot": "02989",
    "\\rblot": "0298A", "\\Lbag": "027C5", "\\Rbag": "027C6", "\\lrtimes": "022C8",
    "\\boxslash": "029C4", "\\circledbslash": "029B8", "\\circledgtr": "029C1",
    "\\circledless": "029C0", "\\leftslice": "02AA6", "\\rightslice": "02AA7",
    "\\fatsemi": "02A1F", "\\invamp": "0214B", "\\binampersand": "00026",
    "\\bindnasrepma": "0214B", "\\dbloint": "0222F", "\\dint": "0222C", "\\clockoint": "02232",
    "\\cntclockoint": "02233", "\\sqrint": "02A16", "\\Perp": "02AEB", "\\Top": "022A4",
    "\\Bot": "022A5", "\\corresponds": "02259", "\\Same": "02A76", "\\Equal": "02A75",
    "\\SetDelayed": "029F4", "\\multimapboth": "029DF", "\\multimapdotbothA": "022B6",
    "\\multimapdotbothB": "022B7", "\\notasymp": "0226D", "\\notbackslash": "02340",
    "\\notslash": "0233F", "\\notowner": "0220C", "\\notowns": "0220C", "\\nexi": "02204",
    "\\exi": "02203", "\\rel": "02194", "\\comp": "02218", "\\semi": "02A1F",
    "\\hide": "029F9", "\\zhide": "029F9", "\\project": "02A21", "\\varsdef": "0225C",
    "\\sdef": "02259", "\\strictfi": "0297C", "\\strictif": "0297D", "\\spot": "02981",
    "\\bij": "02916", "\\fun": "021F8", "\\ffun": "021FB", "\\finj": "02915", "\\inj": "021A3",
    "\\pfun": "021F8", "\\pinj": "02914", "\\psur": "02900", "\\psurj": "02900",
    "\\surj": "021A0", "\\tfun": "021F8", "\\tinj": "021A3", "\\tsur": "02901",
    "\\dres": "025C1", "\\ndres": "02A64", "\\rres": "025B7", "\\nrres": "02A65",
    "\\buni": "0228E", "\\duni": "0228E", "\\barin": "022F6", "\\dd": "02146", "\\ee": "02147",
    "\\ii": "02148", "\\jj": "02149", "\\DD": "02145", "\\DifferentialD": "02146",
    "\\CapitalDifferentialD": "02145", "\\ExponetialE": "02147", "\\ComplexI": "02148",
    "\\ComplexJ": "02149", "\\Euler": "02107", "\\Micro": "000B5", "\\Mho": "02127",
    "\\Angstroem": "0212B", "\\HBar": "0210F", "\\And": "00026", "\\AC": "0223F",
    "\\diagup": "02571", "\\diagdown": "02572", "\\mappedfrom": "021A4", "\\Mappedfrom": "02906",
    "\\longmappedfrom": "027FB", "\\Longmappedfrom": "027FD", "\\MapsUp": "021A5",
    "\\MapsDown": "021A7", "\\LVec": "020D6", "\\lvec": "020D6", "\\Vec": "020D7",
    "\\Dot": "00307", "\\DDot": "00308", "\\DDDot": "020DB", "\\spddot": "000A8",
    "\\sphat": "00302", "\\sptilde": "0007E", "\\dlsh": "021B2", "\\drsh": "021B3",
    "\\hksearow": "02925", "\\hkswarow": "02926", "\\dbkarow": "0290F", "\\drbkarow": "02910",
    "\\leftturn": "021BA", "\\rightturn": "021BB", "\\downarrowuparrow": "021F5",
    "\\uparrowdownarrow": "021C5", "\\rightleftarrow": "021C4", "\\equilibrium": "021CB",
    "\\revequilibrium": "021CC", "\\upequilibrium": "0296E", "\\uprevequilibrium": "0296F",
    "\\leftrightharpoon": "0294A", "\\rightleftharpoon": "0294B",
    "\\leftrightharpoonup": "0294E", "\\leftrightharpoondown": "02950",
    "\\leftupdownharpoon": "02951", "\\rightupdownharpoon": "0294F",
    "\\leftbarharpoon": "0296A", "\\rightbarharpoon": "0296C", "\\barleftharpoon": "0296B",
    "\\barrightharpoon": "0296D", "\\leftleftharpoons": "02962", "\\rightrightharpoons": "02964",
    "\\upupharpoons": "02963", "\\downdownharpoons": "02965", "\\updownharpoons": "0296E",
    "\\downupharpoons": "0296F", "\\upharpoonleftup": "02960", "\\upharpoonrightup": "0295C",
    "\\upharpoonleftdown": "02961", "\\upharpoonrightdown": "0295D",
    "\\barleftarrowrightarrowba": "021B9", "\\arrowbullet": "027A2",
    "\\LeftTriangle": "022B2", "\\RightTriangle": "022B3", "\\NotLeftTriangle": "022EA",
    "\\NotRightTriangle": "022EB", "\\LeftTriangleBar": "029CF", "\\RightTriangleBar": "029D0",
    "\\Circle": "025CB", "\\CIRCLE": "025CF", "\\LEFTcircle": "025D0", "\\RIGHTcircle": "025D1",
    "\\LEFTCIRCLE": "025D6", "\\RIGHTCIRCLE": "025D7", "\\Square": "025A1", "\\XBox": "02612",
    "\\CheckedBox": "02611", "\\Diamondblack": "025C6", "\\Diamonddot": "027D0",
    "\\medbullet": "026AB", "\\medcirc": "026AA", "\\vardiamond": "02666", "\\varheart": "02665",
    "\\varclub": "02663", "\\varspade": "02660", "\\varEarth": "02641", "\\wasylozenge": "02311",
    "\\wasytherefore": "02234", "\\Venus": "02640", "\\Mars": "02642", "\\Scorpio": "0264F",
    "\\scorpio": "0264F", "\\capricornus": "02651", "\\smiley": "0263A", "\\smileface": "0263A",
    "\\frownie": "02639", "\\sadface": "02639", "\\invsmileface": "0263B", "\\degree": "000B0",
    "\\cent": "000A2", "\\mathcent": "000A2", "\\pounds": "000A3", "\\second": "02033",
    "\\third": "02034", "\\fourth": "02057", "\\pointright": "0261E", "\\invdiameter": "02205",
    "\\invneg": "02310", "\\sixteenthnote": "0266C", "\\steaming": "02615", "\\swords": "02694",
    "\\radiation": "02622", "\\recycle": "0267B", "\\warning": "026A0", "\\biohazard": "02623",
    "\\yinyang": "0262F", "\\ballotx": "02717", "\\ballotcheck": "02713", "\\hash": "00023",
    "\\tcohm": "02126", "\\tcmu": "000B5", "\\APLinput": "0235E", "\\APLcomment": "0235D",
    "\\APLinv": "02339", "\\APLlog": "0235F", "\\APLleftarrowbox": "02347",
    "\\APLrightarrowbox": "02348", "\\APLuparrowbox": "02350", "\\APLdownarrowbox": "02357",
    "\\DownArrowBar": "02913", "\\UpArrowBar": "02912", "\\LeftArrowBar": "021E4",
    "\\RightArrowBar": "021E5", "\\DownLeftTeeVector": "0295E", "\\DownLeftVectorBar": "02956",
    "\\DownRightTeeVector": "0295F", "\\DownRightVectorBar": "02957", "\\LeftDownTeeVector": "02961",
    "\\LeftDownVectorBar": "02959", "\\LeftTeeVector": "0295A", "\\LeftUpTeeVector": "02960",
    "\\LeftUpVectorBar": "02958", "\\LeftVectorBar": "02952", "\\RightDownTeeVector": "0295D",
    "\\RightDownVectorBar": "02955", "\\RightTeeVector": "0295B", "\\RightUpTeeVector": "0295C",
    "\\RightUpVectorBar": "02954", "\\RightVectorBar": "02953", "\\GreaterLess": "02277",
    "\\GreaterTilde": "02273", "\\LessTilde": "02272", "\\NotGreaterLess": "02279",
    "\\NotGreaterTilde": "02275", "\\NotLessTilde": "02274", "\\NestedGreaterGreater": "02AA2",
    "\\NestedLessLess": "02AA1", "\\PrecedesSlantEqual": "0227C", "\\PrecedesTilde": "0227E",
    "\\SucceedsSlantEqual": "0227D", "\\SucceedsTilde": "0227F",
}

# Unicode-math's upright Greek names (\mupalpha) stand behind several spellings.
GREEK = ("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi Rho "
         "Sigma Tau Upsilon Phi Chi Psi Omega alpha beta gamma delta epsilon zeta eta theta iota "
         "kappa lambda mu nu xi omicron pi rho sigma tau upsilon phi chi psi omega").split()

# Greek offsets inside one styled Greek alphabet of the Mathematical Alphanumeric Symbols block.
GREEK_ORDER = ("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi "
               "Rho varTheta Sigma Tau Upsilon Phi Chi Psi Omega nabla alpha beta gamma delta "
               "epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho varsigma sigma tau "
               "upsilon phi chi psi omega partial lunate vartheta varkappa phisym varrho varpi").split()
OFF = {n: i for i, n in enumerate(GREEK_ORDER)}

# TeX's meaning of the Greek commands: \epsilon is lunate, \phi the phi symbol.
TEX_GREEK = {
    "\\Gamma": "Gamma", "\\Delta": "Delta", "\\Theta": "Theta", "\\Lambda": "Lambda", "\\Xi": "Xi",
    "\\Pi": "Pi", "\\Sigma": "Sigma", "\\Upsilon": "Upsilon", "\\Phi": "Phi", "\\Psi": "Psi",
    "\\Omega": "Omega", "\\alpha": "alpha", "\\beta": "beta", "\\gamma": "gamma",
    "\\delta": "delta", "\\varepsilon": "epsilon", "\\zeta": "zeta", "\\eta": "eta",
    "\\theta": "theta", "\\iota": "iota", "\\kappa": "kappa", "\\lambda": "lambda", "\\mu": "mu",
    "\\nu": "nu", "\\xi": "xi", "\\pi": "pi", "\\rho": "rho", "\\varsigma": "varsigma",
    "\\sigma": "sigma", "\\tau": "tau", "\\upsilon": "upsilon", "\\varphi": "phi", "\\chi": "chi",
    "\\psi": "psi", "\\omega": "omega", "\\epsilon": "lunate", "\\vartheta": "vartheta",
    "\\phi": "phisym", "\\varrho": "varrho", "\\varpi": "varpi",
}
# Plain (upright) Greek code points for the same offsets.
PLAIN_GREEK = {
    "Gamma": 0x393, "Delta": 0x394, "Theta": 0x398, "Lambda": 0x39B, "Xi": 0x39E, "Pi": 0x3A0,
    "Sigma": 0x3A3, "Upsilon": 0x3A5, "Phi": 0x3A6, "Psi": 0x3A8, "Omega": 0x3A9,
    "alpha": 0x3B1, "beta": 0x3B2, "gamma": 0x3B3, "delta": 0x3B4, "epsilon": 0x3B5,
    "zeta": 0x3B6, "eta": 0x3B7, "theta": 0x3B8, "iota": 0x3B9, "kappa": 0x3BA,
    "lambda": 0x3BB, "mu": 0xB5, "nu": 0x3BD, "xi": 0x3BE, "pi": 0x3C0, "rho": 0x3C1,
    "varsigma": 0x3C2, "sigma": 0x3C3, "tau": 0x3C4, "upsilon": 0x3C5, "phi": 0x3C6,
    "chi": 0x3C7, "psi": 0x3C8, "omega": 0x3C9, "lunate": 0x3F5, "vartheta": 0x3D1,
    "phisym": 0x3D5, "varrho": 0x3F1, "varpi": 0x3D6,
}
GREEK_BASE = {"bf": 0x1D6A8, "it": 0x1D6E2, "bfit": 0x1D71C, "sfbf": 0x1D756, "sfbfit": 0x1D790}

SCRIPT_HOLES = {"B": 0x212C, "E": 0x2130, "F": 0x2131, "H": 0x210B, "I": 0x2110, "L": 0x2112,
                "M": 0x2133, "R": 0x211B, "e": 0x212F, "g": 0x210A, "o": 0x2134}
FRAKTUR_HOLES = {"C": 0x212D, "H": 0x210C, "I": 0x2111, "R": 0x211C, "Z": 0x2128}
BB_HOLES = {"C": 0x2102, "H": 0x210D, "N": 0x2115, "P": 0x2119, "Q": 0x211A, "R": 0x211D,
            "Z": 0x2124}
UPPER = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
LOWER = [chr(c) for c in range(ord("a"), ord("z") + 1)]
DIGIT_NAMES = "zero one two three four five six seven eight nine".split()


def hex5(cp):
    return "%05X" % cp


def letters(rows, key, upper_a, lower_a, holes=None, skip=()):
    for i, ch in enumerate(UPPER):
        if ch not in skip:
            rows[key(ch)] = hex5((holes or {}).get(ch, upper_a + i))
    if lower_a is not None:
        for i, ch in enumerate(LOWER):
            if ch not in skip:
                rows[key(ch)] = hex5((holes or {}).get(ch, lower_a + i))


def braced_rows():
    rows = {}

    def style(cmd, upper_a, lower_a, digit0=None, greek=None, holes=None, skip=(), partial=False):
        letters(rows, lambda c: "%s{%s}" % (cmd, c), upper_a, lower_a, holes, skip)
        if digit0 is not None:
            for d in range(10):
                rows["%s{%d}" % (cmd, d)] = hex5(digit0 + d)
        if greek is not None:
            for tex, name in TEX_GREEK.items():
                cp = PLAIN_GREEK[name] if greek == "plain" else GREEK_BASE[greek] + OFF[name]
                rows["%s{%s}" % (cmd, tex)] = hex5(cp)
            if partial:
                rows["%s{\\partial}" % cmd] = hex5(GREEK_BASE[greek] + OFF["partial"])

    style("\\mathbf", 0x1D400, 0x1D41A, 0x1D7CE, "bf")
    style("\\mathit", 0x1D434, 0x1D44E, None, "it", skip=("h",), partial=True)
    style("\\mathrm", 0x41, 0x61, None, "plain")
    style("\\mathbfit", 0x1D468, 0x1D482, None, "bfit")
    style("\\mathbold", 0x1D468, 0x1D482, None, "bfit")
    style("\\mathsf", 0x1D5A0, 0x1D5BA, 0x1D7E2, holes={"E": 0x22FF})
    style("\\mathsfit", 0x1D608, 0x1D622)
    style("\\mathsfbf", 0x1D5D4, 0x1D5EE, 0x1D7EC, "sfbf")
    style("\\mathsfbfit", 0x1D63C, 0x1D656, None, "sfbfit")
    style("\\mathtt", 0x1D670, 0x1D68A, 0x1D7F6)
    style("\\mathbb", 0x1D538, 0x1D552, 0x1D7D8, holes=BB_HOLES)
    for tex, cp in (("\\Gamma", 0x213E), ("\\Pi", 0x213F), ("\\Sigma", 0x2140),
                    ("\\gamma", 0x213D), ("\\pi", 0x213C)):
        rows["\\mathbb{%s}" % tex] = hex5(cp)
    style("\\mathds", 0x1D538, None, holes=BB_HOLES)
    rows["\\mathds{1}"] = "1D7D9"
    style("\\mathcal", 0x1D49C, 0x1D4B6, holes=SCRIPT_HOLES)
    style("\\mathfrak", 0x1D504, 0x1D51E, holes=FRAKTUR_HOLES)
    rows.update({
        "\\APLcirc{\\APLbox}": "0233C", "\\APLcirc{\\Circle}": "0233E",
        "\\APLnot{\\APLdown}": "0236B", "\\APLvert{\\APLdown}": "02352",
        "\\APLvert{\\APLup}": "0234B", "\\APLvert{\\Circle}": "0233D", "\\hspace{0pt}": "0200B",
        "\\mathring{\\mathrm{A}}": "0212B",
    })
    return rows


# Greek names of the one-word styled alphabets; "epsilon" is the ordinary letter here and
# "varepsilon" the lunate one, "phi" the symbol and "varphi" the ordinary letter.
WORD_GREEK = {n: n for n in GREEK_ORDER if n not in ("lunate", "phisym")}
WORD_GREEK.update({"epsilon": "epsilon", "varepsilon": "lunate", "phi": "phisym", "varphi": "phi"})


def word_rows():
    rows = {}

    def style(prefix, upper_a, lower_a, digit0=None, greek=None, holes=None, skip=(), digamma=False):
        letters(rows, lambda c: "\\%s%s" % (prefix, c), upper_a, lower_a, holes, skip)
        if digit0 is not None:
            for d, name in enumerate(DIGIT_NAMES):
                rows["\\%s%s" % (prefix, name)] = hex5(digit0 + d)
        if greek is not None:
            for name, slot in WORD_GREEK.items():
                rows["\\%s%s" % (prefix, name)] = hex5(GREEK_BASE[greek] + OFF[slot])
        if digamma:
            rows["\\%sDigamma" % prefix] = "1D7CA"
            rows["\\%sdigamma" % prefix] = "1D7CB"

    style("mbf", 0x1D400, 0x1D41A, None, "bf", digamma=True)
    style("mit", 0x1D434, 0x1D44E, None, "it", skip=("h",))
    style("mbfit", 0x1D468, 0x1D482, None, "bfit")
    style("msans", 0x1D5A0, 0x1D5BA, 0x1D7E2)
    style("mitsans", 0x1D608, 0x1D622)
    style("mbfsans", 0x1D5D4, 0x1D5EE, 0x1D7EC, "sfbf")
    style("mbfitsans", 0x1D63C, 0x1D656, None, "sfbfit")
    style("mtt", 0x1D670, 0x1D68A, 0x1D7F6)
    style("mscr", 0x1D49C, 0x1D4B6, holes=SCRIPT_HOLES)
    style("mbfscr", 0x1D4D0, 0x1D4EA)
    style("mfrak", 0x1D504, 0x1D51E, holes=FRAKTUR_HOLES, skip=("I", "R"))
    style("mbffrak", 0x1D56C, 0x1D586)
    style("Bbb", 0x1D538, 0x1D552, 0x1D7D8, holes=BB_HOLES)
    rows.update({"\\BbbGamma": "0213E", "\\BbbPi": "0213F", "\\Bbbgamma": "0213D",
                 "\\Bbbpi": "0213C"})
    return rows


def single_rows():
    rows = {}
    chars = "!()*+,-./0123456789:;<=>?@" + "".join(UPPER) + "".join(LOWER) + "|"
    for ch in chars:
        rows[ch] = hex5(ord(ch))
    rows["-"] = "02212"
    return rows


def unicode_math_table(path):
    if path is None:
        tmp = tempfile.mkdtemp()
        subprocess.run(["apt-get", "download", "texlive-luatex"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        deb = glob.glob(os.path.join(tmp, "texlive-luatex_*.deb"))[0]
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                             stdout=subprocess.PIPE).stdout
        text = subprocess.run(
            ["tar", "-x", "-O", "./usr/share/texlive/texmf-dist/tex/optex/base/unimath-table.opm"],
            input=tar, check=True, stdout=subprocess.PIPE).stdout.decode()
    else:
        text = open(path, encoding="utf-8").read()
    table = {}
    for m in re.finditer(r'\\UnicodeMathSymbol\{"([0-9A-F]+)\}\{(\\\S+)\s*\}', text):
        table.setdefault(m.group(2), m.group(1).rjust(5, "0"))
    return table


def resolve(key, um):
    if key in FIXED:
        return FIXED[key]
    if key in um:
        return um[key]
    name = key[1:]
    if key in TEX_GREEK:
        return "003BC" if key == "\\mu" else hex5(PLAIN_GREEK[TEX_GREEK[key]])
    for base in (name[2:] if name.startswith("up") else None,
                 name[:-2] if name.endswith("up") else None, name):
        if base and "\\mup" + base in um:
            return um["\\mup" + base]
        if base and "\\var" + base[3:] in TEX_GREEK and base.startswith("var"):
            return hex5(PLAIN_GREEK[TEX_GREEK["\\var" + base[3:]]])
    if "\\math" + name in um:
        return um["\\math" + name]
    ref = html.entities.html5.get(name + ";")
    if ref and len(ref) == 1:
        return hex5(ord(ref))
    try:
        return hex5(ord(unicodedata.lookup(name.upper())))
    except KeyError:
        return None


def main():
    um = unicode_math_table(sys.argv[1] if len(sys.argv) > 1 else None)
    rows = {}
    for group in (single_rows(), braced_rows(), word_rows()):
        for k, v in group.items():
            assert k not in rows, k
            rows[k] = v
    names = [l.strip() for l in open(os.path.join(HERE, "symbol_names.txt"), encoding="utf-8")
             if l.strip()]
    missing = []
    for key in names:
        value = resolve(key, um)
        if value is None:
            missing.append(key)
        assert key not in rows, key
        rows[key] = value
    if missing:
        sys.exit("no code point for: " + " ".join(missing))
    out = sys.stdout
    out.write("// Generated by gen_symbol_table.py; do not edit. Sorted by the bytes of the key.\n")
    for key in sorted(rows, key=lambda k: k.encode()):
        esc = key.replace("\\", "\\\\").replace('"', '\\"')
        out.write('{"%s", "%s"},\n' % (esc, rows[key]))
    sys.stderr.write("%d rows\n" % len(rows))


if __name__ == "__main__":
    main()
