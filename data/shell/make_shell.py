#!/usr/bin/env python3
"""Writes the shell's template documents (Shell.json and its small templates) laid out at
1080x1920. The documents are the source the engine reads; this script is how they are kept
consistent (ids, references, bindings) when the layout changes."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT = "zv-document/1"

SOCIAL = [0.93, 0.41, 0.36, 1]
EMOTIONAL = [0.59, 0.43, 0.87, 1]
COGNITIVE = [0.17, 0.67, 0.71, 1]
INK = [0.2, 0.2, 0.27, 1]
CREAM = [0.98, 0.96, 0.91, 1]
WHITE = [1, 1, 1, 1]
GREY = [0.82, 0.82, 0.84, 1]
DIM = [0, 0, 0, 0.55]
CENTER = 4  # TextAnchor.MiddleCenter
UPPER_LEFT = 0


class Doc:
    def __init__(self):
        self.objects, self.bindings, self.assets = [], [], {}
        self.next = 1

    def nid(self):
        self.next += 1
        return self.next - 1

    def obj(self, name, parent=None, rect=None, comps=(), active=True):
        oid = self.nid()
        o = {"id": oid, "name": name, "parent": parent, "active": active, "components": []}
        if rect is not None:
            o["components"].append({"id": self.nid(), "type": "RectTransform", "fields": rect})
        for t, f in comps:
            o["components"].append({"id": self.nid(), "type": t, "fields": f})
        self.objects.append(o)
        return o

    @staticmethod
    def comp(o, t):
        for c in o["components"]:
            if c["type"] == t:
                return c["id"]
        raise KeyError(t)

    def add(self, o, t, f):
        cid = self.nid()
        o["components"].append({"id": cid, "type": t, "fields": f})
        return cid

    def bind(self, src, event, target, method, arg=None):
        b = {"source": {"$ref": src}, "event": event, "target": {"$ref": target}, "method": method}
        if arg is not None:
            b["argument"] = arg
        self.bindings.append(b)

    def sprite(self, key, file):
        self.assets[key] = {"type": "Sprite", "file": file, "pivot": [0.5, 0.5]}

    def write(self, name):
        d = {"format": FORMAT, "objects": self.objects, "assets": self.assets}
        if self.bindings:
            d["bindings"] = self.bindings
        with open(os.path.join(HERE, name), "w") as f:
            json.dump(d, f, indent=1)
            f.write("\n")


def rt(amin=(0.5, 0.5), amax=None, pos=(0, 0), size=(100, 100), pivot=(0.5, 0.5)):
    return {"anchorMin": list(amin), "anchorMax": list(amax or amin), "anchoredPosition": list(pos),
            "sizeDelta": list(size), "pivot": list(pivot)}


def full():
    return rt((0, 0), (1, 1), (0, 0), (0, 0))


def image(color=WHITE, sprite=None, raycast=True, preserve=False):
    f = {"color": color, "raycastTarget": raycast}
    if sprite:
        f["sprite"] = sprite
    if preserve:
        f["preserveAspect"] = True
    return ("Image", f)


def text(s, size=48, color=INK, align=CENTER, bold=False):
    return ("Text", {"text": s, "fontSize": size, "color": color, "alignment": align, "bold": bold,
                     "raycastTarget": False})


def ref(o_or_id, doc=None, t=None):
    if isinstance(o_or_id, dict):
        return {"$ref": o_or_id["id"] if t is None else Doc.comp(o_or_id, t)}
    return {"$ref": o_or_id}


def button(d, name, parent, rect, icon=None, label=None, label_size=52, active=True, sprite="button_social"):
    b = d.obj(name, parent, rect, [image(WHITE, sprite)], active)
    d.add(b, "Button", {"targetGraphic": ref(b, t="Image")})
    parts = {"obj": b, "button": Doc.comp(b, "Button"), "image": Doc.comp(b, "Image")}
    if icon:
        size = min(rect["sizeDelta"][0], rect["sizeDelta"][1]) * 0.62
        ic = d.obj("Icon", b["id"], rt(size=(size, size)), [image(WHITE, icon, raycast=False)])
        parts["icon"] = Doc.comp(ic, "Image")
    if label is not None:
        lb = d.obj("Label", b["id"], full(), [text(label, label_size, WHITE, bold=True)])
        parts["label"] = Doc.comp(lb, "Text")
    return parts


def bar_fill(d, name, parent, rect, fill_color):
    bg = d.obj(name, parent, rect, [image(GREY, raycast=False)])
    w, h = rect["sizeDelta"]
    fill = d.obj("Fill", bg["id"], rt((0, 0.5), (0, 0.5), (0, 0), (w, h), (0, 0.5)), [image(fill_color, raycast=False)])
    return bg, fill


# ---------------------------------------------------------------- small templates

def page_template():
    d = Doc()
    page = d.obj("Page", None, rt(size=(860, 1180)), [image(WHITE)])
    prev = d.obj("Preview", page["id"], rt((0.5, 1), None, (0, -40), (780, 700), (0.5, 1)),
                 [image(GREY, raycast=False, preserve=True)])
    d.add(prev, "WebImageView", {"preserveAspect": True})
    title = d.obj("Title", page["id"], rt((0.5, 0), None, (0, 330), (780, 140)), [text("", 72, INK, bold=True)])
    sub = d.obj("Subtitle", page["id"], rt((0.5, 0), None, (0, 220), (780, 90)), [text("", 44, INK)])
    prog, fill = bar_fill(d, "Progress", page["id"], rt((0.5, 0), None, (0, 110), (700, 36)), COGNITIVE)
    prog["active"] = False
    d.add(page, "Page", {"title": ref(title, t="Text"), "subtitle": ref(sub, t="Text"),
                         "previewImage": ref(prev, t="Image"), "previewSDWeb": ref(prev, t="WebImageView"),
                         "progressParent": ref(prog), "progressImage": ref(fill, t="Image")})
    d.write("ShellPage.json")


def indicator_template():
    d = Doc()
    o = d.obj("Indicator", None, rt((0.5, 0.5), None, (0, 0), (12, 24), (0, 0.5)), [image(WHITE, raycast=False)])
    d.add(o, "IntroCardIndicator", {"indicatorRectTransform": ref(o, t="RectTransform"),
                                    "indicatorImage": ref(o, t="Image"),
                                    "selectedColor": INK, "deselectedColor": [0.2, 0.2, 0.27, 0.3]})
    d.write("ShellIndicator.json")


def progress_page_template():
    d = Doc()
    o = d.obj("ProgressPage", None, rt((0, 0.5), None, (0, 0), (40, 16), (0, 0.5)), [image(GREY, raycast=False)])
    d.add(o, "ProgressPage", {"pageImage": ref(o, t="Image"), "deselectedColor": GREY,
                              "specialDeselectedColor": [0.65, 0.65, 0.7, 1]})
    d.write("ShellProgressPage.json")


def drag_prefab():
    d = Doc()
    d.obj("DragJoint", None, None, [("Rigidbody2D", {"bodyType": 0, "gravityScale": 0}),
                                     ("HingeJoint2D", {})])
    path = os.path.join(HERE, "..", "resources")
    d.write(os.path.join(path, "DragRigidbody2DPrefab.json"))


# ---------------------------------------------------------------- the shell

ICON_FILES = ["close", "arrow", "play", "pause", "record", "stop", "check", "star", "star_outline", "info", "question",
              "refresh", "undo", "camera", "video", "mic", "trash", "eye", "flash", "text", "notext", "save", "share"]
# Icon enumeration order, with the sprite and rotation each uses.
ICON_TABLE = [("close", 0), ("star", 0), ("undo", 0), ("arrow", 0), ("arrow", 180), ("arrow", -90), ("arrow", 90),
              ("refresh", 0), ("star_outline", 0), ("info", 0), ("save", 0), ("text", 0), ("notext", 0), ("camera", 0),
              ("mic", 0), ("video", 0), ("stop", 0), ("play", 0), ("eye", 0), ("undo", 180), ("trash", 0),
              ("question", 0), ("pause", 0), ("flash", 0), ("share", 0), ("save", 0)]


def shell():
    d = Doc()
    for n in ICON_FILES:
        d.sprite("icon_" + n, "sprites/icon_%s.png" % n)
    for n in ["button_social", "button_emotional", "button_cognitive", "button_active", "circle", "missing_page"]:
        d.sprite(n, "sprites/%s.png" % n)
    d.assets["page"] = {"type": "Template", "file": "ShellPage.json"}
    d.assets["indicator"] = {"type": "Template", "file": "ShellIndicator.json"}

    # --- managers (not on the canvas)
    mgr = d.obj("ShellManagers")
    srcs = {}
    for n in ["Song", "Sfx", "SfxAlt", "Vo", "CarryOver"]:
        o = d.obj(n, mgr["id"], None, [("AudioSource", {"playOnAwake": False})])
        srcs[n] = o
    d.add(srcs["Song"], "AudioLowPassFilter", {"cutoffFrequency": 5000})

    # --- canvas
    canvas = d.obj("Shell", None, rt(), [("Canvas", {"sortingOrder": 10}),
                                         ("CanvasScaler", {"referenceResolution": [1080, 1920],
                                                           "matchWidthOrHeight": 0.5})])
    cid = canvas["id"]

    # --- page select
    ps = d.obj("PageSelect", cid, full(), [image(CREAM)], active=False)
    visible = d.obj("Pages", ps["id"], rt(pos=(0, -20), size=(860, 1180)))
    off = d.obj("Offscreen", ps["id"], rt(pos=(5000, 0), size=(860, 1180)))
    d.add(ps, "PageSelect", {"pageSelectParent": ref(visible), "pageSelectOffscreenParent": ref(off),
                             "pfbPage": "page", "missingPageSprite": "missing_page"})

    # --- intro
    intro = d.obj("Intro", cid, full())
    panel = d.obj("IntroPanel", intro["id"], full(), [image(CREAM)])
    pid = panel["id"]
    full_thumb = d.obj("FullThumb", pid, rt((0.5, 1), None, (0, -230), (1000, 560), (0.5, 1)))
    ft_img = d.obj("Splash", full_thumb["id"], full(), [image(GREY, raycast=False, preserve=True)])
    d.add(ft_img, "WebImageView", {"preserveAspect": True})
    portrait = d.obj("PortraitThumb", pid, rt(pos=(0, 60), size=(960, 1300)), active=False)
    pt_img = d.obj("Splash", portrait["id"], full(), [image(GREY, raycast=False, preserve=True)])
    d.add(pt_img, "WebImageView", {"preserveAspect": True})
    card = d.obj("CardContainer", pid, rt(pos=(0, -240), size=(960, 720)), [image(WHITE)])
    d.add(card, "PointerEvents", {"handleDrag": False})
    card_pic = d.obj("CardImage", card["id"], rt((0.5, 1), None, (0, -30), (900, 380), (0.5, 1)),
                     [image(GREY, raycast=False, preserve=True)])
    loading = d.obj("Loading", card_pic["id"], rt(size=(80, 80)), [image([1, 1, 1, 0.8], "circle", raycast=False)],
                    active=False)
    d.add(loading, "RotationController", {})
    d.add(card_pic, "WebImageView", {"preserveAspect": True, "loadingIndicator": ref(loading)})
    c_title = d.obj("CardTitle", card["id"], rt((0.5, 0), None, (0, 250), (900, 100)), [text("", 64, INK, bold=True)])
    c_desc = d.obj("CardDescription", card["id"], rt((0.5, 0), None, (0, 120), (880, 150)), [text("", 40, INK)])
    inds = d.obj("Indicators", pid, rt(pos=(0, -650), size=(600, 30)))
    d.add(inds, "IntroCardIndicators", {"indicatorParent": ref(inds, t="RectTransform"), "indicatorPrefab": "indicator"})
    nxt = button(d, "NextCardButton", pid, rt(pos=(400, -650), size=(150, 100)), icon="icon_arrow", active=False)
    d.objects[-1]["transform"] = {"euler": [0, 0, 180]}
    cont = button(d, "ContinueButton", pid, rt(pos=(0, -800), size=(720, 170)), label="Continue", label_size=60)
    d.add(d.objects[-1], "LocalizedText", {"term": "Shared/Continue", "target": {"$ref": cont["label"]}})
    failed = button(d, "DownloadFailedButton", pid, rt(pos=(0, -800), size=(720, 170)), icon="icon_refresh",
                    active=False)
    prog, prog_fill = bar_fill(d, "DownloadProgress", pid, rt(pos=(0, -800), size=(720, 36)), COGNITIVE)
    prog["active"] = False
    warn = d.obj("NetworkWarning", pid, rt(pos=(0, -870), size=(900, 60)),
                 [text("The download is taking a while...", 38, INK)], active=False)
    d.add(warn, "LocalizedText", {"term": "Intro/NetworkWarning"})
    intro_id = d.add(intro, "Intro", {
        "introPanel": ref(panel), "cardContainer": ref(card, t="RectTransform"),
        "cardSDWeb": ref(card_pic, t="WebImageView"), "cardImage": ref(card_pic, t="Image"),
        "cardTitle": ref(c_title, t="Text"), "cardDescription": ref(c_desc, t="Text"),
        "introCardIndicators": ref(inds, t="IntroCardIndicators"), "downloadProgress": ref(prog),
        "downloadProgressImage": ref(prog_fill, t="Image"), "continueButton": {"$ref": cont["button"]},
        "downloadFailedButton": {"$ref": failed["button"]}, "nextCardButton": {"$ref": nxt["button"]},
        "networkWarningSubText": ref(warn, t="Text"), "fullThumbParent": ref(full_thumb),
        "fullThumbSDWeb": ref(ft_img, t="WebImageView"), "fullThumbImage": ref(ft_img, t="Image"),
        "portraitThumbParent": ref(portrait), "portraitThumbSDWeb": ref(pt_img, t="WebImageView"),
        "portraitThumbImage": ref(pt_img, t="Image")})
    d.bind(Doc.comp(card, "PointerEvents"), "onClick", intro_id, "PressedCard")

    # --- top bar
    top = d.obj("TopBar", cid, full())
    tb = d.obj("Bar", top["id"], rt((0, 1), (1, 1), (0, 0), (0, 220), (0.5, 1)), [image([1, 1, 1, 0.0], raycast=False)],
               active=False)
    tbid = tb["id"]

    def fade_pair(group_name, icon):
        g = d.obj(group_name, tbid, full(), active=False)
        n = button(d, group_name + "Button", g["id"], rt((0, 0.5), None, (130, -10), (190, 124)), icon=icon,
                   sprite="button_social")
        fn = d.add(n["obj"], "FadeButton", {"button": {"$ref": n["button"]}})
        r = button(d, group_name + "ButtonRotated", g["id"], rt((0, 0.5), None, (130, -10), (190, 124)), icon=icon,
                   active=False)
        fr = d.add(r["obj"], "FadeButton", {"button": {"$ref": r["button"]}})
        return g, fn, fr

    close_g, close_n, close_r = fade_pair("Close", "icon_close")
    back_g, back_n, back_r = fade_pair("Back", "icon_arrow")
    header = d.obj("Header", tbid, full(), active=False)
    h_cont = d.obj("Container", header["id"], rt(pos=(60, -10), size=(700, 130)), [image(SOCIAL, "button_active",
                                                                                          raycast=False)])
    h_text = d.obj("Text", h_cont["id"], full(), [text("", 56, WHITE, bold=True)])
    two = d.obj("TwoButton", tbid, full(), active=False)
    two_cont = d.obj("Container", two["id"], rt(pos=(-40, -10), size=(520, 120)), [image([1, 1, 1, 0.9], raycast=False)])
    two_text = d.obj("Text", two_cont["id"], full(), [text("", 48, INK)])
    two_b = button(d, "Button", two["id"], rt((1, 0.5), None, (-130, -10), (190, 124)), icon="icon_check")
    rec = d.obj("Recording", tbid, full(), active=False)
    rec_b = button(d, "Button", rec["id"], rt((1, 0.5), None, (-130, -10), (190, 124)), icon="icon_stop")
    right = d.obj("RightButton", tbid, full(), active=False)
    right_b = button(d, "Button", right["id"], rt((1, 0.5), None, (-170, -10), (260, 140)), icon=None)
    right_icon = d.obj("Icon", right_b["obj"]["id"], rt((0, 0.5), None, (70, 0), (86, 86)),
                       [image(WHITE, "icon_info", raycast=False)])
    right_text = d.obj("Label", right_b["obj"]["id"], rt(pos=(40, 0), size=(150, 100)), [text("", 40, WHITE, bold=True)])
    wel = d.obj("WelcomeBar", top["id"], rt((0, 1), (1, 1), (0, 0), (0, 220), (0.5, 1)), active=False)
    wel_close = d.obj("Close", wel["id"], full(), active=False)
    wel_b = button(d, "CloseButton", wel_close["id"], rt((1, 0.5), None, (-130, -10), (190, 124)), icon="icon_close")
    top_id = d.add(top, "TopBar", {
        "topBar": ref(tb), "tbClose": ref(close_g), "tbClose_button": {"$ref": close_n},
        "tbClose_button_rotated": {"$ref": close_r}, "tbBack": ref(back_g), "tbBack_button": {"$ref": back_n},
        "tbBack_button_rotated": {"$ref": back_r}, "tbHeader": ref(header), "tbHeader_container": ref(h_cont, t="Image"),
        "tbHeader_text": ref(h_text, t="Text"), "tbTwoButton": ref(two), "tbTwoButton_container": ref(two_cont, t="Image"),
        "tbTwoButton_text": ref(two_text, t="Text"), "tbTwoButton_button": {"$ref": two_b["button"]},
        "tbRecording": ref(rec), "tbRecording_button": {"$ref": rec_b["button"]}, "tbRightButton": ref(right),
        "tbRightButton_button": {"$ref": right_b["button"]}, "tbRightButton_buttonText": ref(right_text, t="Text"),
        "topBarWelcomeActivity": ref(wel), "tbwaClose": ref(wel_close), "tbwaClose_button": {"$ref": wel_b["button"]}})

    # --- bottom bar
    bot = d.obj("BottomBar", cid, full())
    bb = d.obj("Bar", bot["id"], rt((0, 0), (1, 0), (0, 0), (0, 280), (0.5, 0)), active=False)
    bbid = bb["id"]

    def variant(name):
        return d.obj(name, bbid, full(), active=False)

    full_v = variant("FullButton")
    full_b = button(d, "Button", full_v["id"], rt(pos=(0, 10), size=(900, 170)), label="")
    save_v = variant("SaveToMoments")
    save_b = button(d, "Button", save_v["id"], rt(pos=(0, 10), size=(600, 170)), icon="icon_save")
    two_v = variant("TwoButton")
    two_l = button(d, "Left", two_v["id"], rt(pos=(-340, 10), size=(210, 150)), icon="icon_undo")
    two_r = button(d, "Right", two_v["id"], rt(pos=(110, 10), size=(620, 170)), label="")
    lab_v = variant("TwoButtonLabel")
    lab_l = button(d, "Left", lab_v["id"], rt(pos=(-400, 10), size=(210, 150)), icon="icon_arrow")
    lab_r = button(d, "Right", lab_v["id"], rt(pos=(400, 10), size=(210, 150)), icon="icon_check")
    lab_c = d.obj("Label", lab_v["id"], rt(pos=(0, 10), size=(560, 140)), [image(SOCIAL, "button_active")])
    d.add(lab_c, "Button", {"targetGraphic": ref(lab_c, t="Image")})
    lab_t = d.obj("Text", lab_c["id"], full(), [text("", 48, WHITE, bold=True)])
    prog_v = variant("Progress")
    pbg, pfill = bar_fill(d, "Bar", prog_v["id"], rt(pos=(0, 10), size=(900, 44)), SOCIAL)
    three_v = variant("ThreeButton")
    three_l = button(d, "Left", three_v["id"], rt(pos=(-400, 10), size=(210, 150)), icon="icon_arrow")
    three_m = button(d, "Middle", three_v["id"], rt(pos=(0, 10), size=(500, 150)), label="")
    three_r = button(d, "Right", three_v["id"], rt(pos=(400, 10), size=(210, 150)), icon="icon_arrow")
    # The right arrow is the left one turned round.
    for o in d.objects:
        if o["parent"] == three_r["obj"]["id"] and o["name"] == "Icon":
            o["transform"] = {"euler": [0, 0, 180]}
    br_v = variant("BottomRightButton")
    br_b = button(d, "Button", br_v["id"], rt((1, 0.5), None, (-130, 10), (170, 170)), icon="icon_play")
    br_r = button(d, "ButtonRotated", br_v["id"], rt((1, 0.5), None, (-130, 10), (170, 170)), icon="icon_play",
                  active=False)
    tall = d.obj("TallBar", bot["id"], rt((0, 0), (1, 0), (0, 0), (0, 460), (0.5, 0)), [image([1, 1, 1, 0.92])],
                 active=False)
    sel = d.obj("TwoButtonSelector", tall["id"], full(), active=False)
    sel_l = button(d, "Left", sel["id"], rt((0.5, 0), None, (-360, 110), (170, 170)), icon="icon_undo")
    sel_r = button(d, "Right", sel["id"], rt((0.5, 0), None, (110, 110), (620, 170)), label="")
    view = d.obj("Viewport", sel["id"], rt((0, 1), (1, 1), (0, -110), (0, 200), (0.5, 1)), [image([1, 1, 1, 0.01])])
    content = d.obj("Content", view["id"], rt((0, 0.5), (0, 0.5), (0, 0), (1080, 200), (0, 0.5)))
    items = d.obj("Items", content["id"], rt((0, 0.5), (0, 0.5), (0, 0), (0, 0), (0, 0.5)))
    d.add(view, "ScrollRect", {"content": ref(content, t="RectTransform"), "vertical": False})
    d.add(bot, "BottomBar", {
        "bottomBar": ref(bb), "bbFullButton": ref(full_v), "bbFullButton_button": {"$ref": full_b["button"]},
        "bbFullButton_text": {"$ref": full_b["label"]}, "bbSaveToMoments": ref(save_v),
        "bbSaveToMoments_button": {"$ref": save_b["button"]}, "bbTwoButton": ref(two_v),
        "bbTwoButton_left": {"$ref": two_l["button"]}, "bbTwoButton_right": {"$ref": two_r["button"]},
        "bbTwoButton_rightText": {"$ref": two_r["label"]}, "bbTwoButtonLabel": ref(lab_v),
        "bbTwoButtonLabel_left": {"$ref": lab_l["button"]}, "bbTwoButtonLabel_right": {"$ref": lab_r["button"]},
        "bbTwoButtonLabel_labelContainer": ref(lab_c, t="Image"), "bbTwoButtonLabel_label": ref(lab_t, t="Text"),
        "bbProgress": ref(prog_v), "bbProgress_bar": ref(pfill, t="Image"), "bbThreeButton": ref(three_v),
        "bbThreeButton_middle": {"$ref": three_m["button"]}, "bbThreeButton_middleText": {"$ref": three_m["label"]},
        "bbThreeButton_right": {"$ref": three_r["button"]}, "bbThreeButton_left": {"$ref": three_l["button"]},
        "bbBottomRightButton": ref(br_v), "bbBottomRightButton_button": {"$ref": br_b["button"]},
        "bbBottomRightButton_button_rotated": {"$ref": br_r["button"]}, "bottomBarTall": ref(tall),
        "bbtTwoButtonSelector": ref(sel), "bbtTwoButtonSelector_left": {"$ref": sel_l["button"]},
        "bbtTwoButtonSelector_right": {"$ref": sel_r["button"]},
        "bbtTwoButtonSelector_rightText": {"$ref": sel_r["label"]},
        "bbtTwoButtonSelector_selectorParent": ref(items),
        "bbtTwoButtonSelector_selectorContent": ref(content, t="RectTransform")})

    # --- tip
    tip = d.obj("Tip", cid, full())
    tpanel = d.obj("TipPanel", tip["id"], full(), [image(DIM), ("CanvasGroup", {"alpha": 0, "interactable": False,
                                                                                  "blocksRaycasts": False})])
    tcard = d.obj("TipCard", tpanel["id"], rt(size=(900, 1100)), [image(WHITE)])
    stat = d.obj("Stationary", tcard["id"], rt((0.5, 1), None, (0, -40), (820, 420), (0.5, 1)),
                 [image(WHITE, raycast=False, preserve=True)])
    timg = d.obj("TipImage", tcard["id"], rt((0.5, 1), None, (0, -40), (820, 420), (0.5, 1)),
                 [image(WHITE, raycast=False, preserve=True)])
    ttitle = d.obj("TipTitle", tcard["id"], rt(pos=(0, -60), size=(820, 100)), [text("", 60, INK, bold=True)])
    tdesc = d.obj("TipDescription", tcard["id"], rt(pos=(0, -200), size=(820, 180)), [text("", 40, INK)])
    tcont = button(d, "ContinueButton", tcard["id"], rt((0.5, 0), None, (0, 130), (600, 150)), label="Continue")
    d.add(d.objects[-1], "LocalizedText", {"term": "Shared/Continue", "target": {"$ref": tcont["label"]}})
    d.add(tip, "Tip", {"tipPanel": ref(tpanel), "tipCanvaseGroup": ref(tpanel, t="CanvasGroup"),
                       "stationaryImage": ref(stat, t="Image"), "tipImage": ref(timg, t="Image"),
                       "tipTitle": ref(ttitle, t="Text"), "tipDescription": ref(tdesc, t="Text"),
                       "continueButton": {"$ref": tcont["button"]}})

    # --- popup
    pop = d.obj("Popup", cid, full())
    proot = d.obj("PopupRoot", pop["id"], full(), [image(DIM)], active=False)
    pub = d.obj("PUButton", proot["id"], rt(size=(900, 1000)), [image(WHITE)], active=False)
    phead = d.obj("Header", pub["id"], rt((0.5, 1), None, (0, -40), (820, 340), (0.5, 1)),
                  [image(WHITE, raycast=False, preserve=True)])
    ptitle = d.obj("Title", pub["id"], rt(pos=(0, 20), size=(820, 100)), [text("", 60, INK, bold=True)])
    pdesc = d.obj("Description", pub["id"], rt(pos=(0, -120), size=(820, 160)), [text("", 40, INK)])
    pbtn = button(d, "Button", pub["id"], rt((0.5, 0), None, (0, 130), (600, 150)), label="")
    d.add(pop, "Popup", {"popup": ref(proot), "puButton": ref(pub), "puButton_button": {"$ref": pbtn["button"]},
                         "puButton_buttonText": {"$ref": pbtn["label"]}, "puButton_titleText": ref(ptitle, t="Text"),
                         "puButton_descriptionText": ref(pdesc, t="Text"), "puButton_headerImage": ref(phead, t="Image"),
                         "defaultSprite": "missing_page"})

    # --- managers' components
    def domain(dom, name, color, bg, sprite):
        return {"domain": dom, "domainName": name, "domainColor": color, "domainBgColor": bg,
                "domainButtonSprite": sprite, "subDomainDatas": []}

    d.add(mgr, "SoundManager", {"songSource": ref(srcs["Song"], t="AudioSource"),
                                "sfxSource": ref(srcs["Sfx"], t="AudioSource"),
                                "sfxSourceAlt": ref(srcs["SfxAlt"], t="AudioSource"),
                                "voSource": ref(srcs["Vo"], t="AudioSource"),
                                "carryOverSource": ref(srcs["CarryOver"], t="AudioSource"),
                                "songLowPassFilter": ref(srcs["Song"], t="AudioLowPassFilter")})
    d.add(mgr, "DomainManager", {
        "activeButtonSprite": "button_active", "inactiveButtonIconColor": WHITE,
        "activityDomainDatas": [domain(0, "Social", SOCIAL, [0.99, 0.9, 0.88, 1], "button_social"),
                                domain(1, "Emotional", EMOTIONAL, [0.93, 0.9, 0.99, 1], "button_emotional"),
                                domain(2, "Cognitive", COGNITIVE, [0.88, 0.97, 0.97, 1], "button_cognitive")],
        "activitySubDomainDatas": [{"subDomain": i, "subDomainName": n} for i, n in enumerate(
            ["Perspective taking", "Prosocial skills", "Problem solving", "Emotion expression", "Emotion knowledge",
             "Emotion regulation", "Attention control", "Inhibitory control", "Cognitive flexibility"])]})
    d.add(mgr, "IconManager", {"iconDatas": [{"icon": i, "iconSprite": "icon_" + s, "rotation": r}
                                             for i, (s, r) in enumerate(ICON_TABLE)]})
    d.add(mgr, "UIManager", {"allCanvas": ref(canvas, t="Canvas"), "pageSelect": ref(ps, t="PageSelect"),
                             "intro": {"$ref": intro_id}, "tip": ref(tip, t="Tip"), "topBar": {"$ref": top_id},
                             "bottomBar": ref(bot, t="BottomBar"), "popup": ref(pop, t="Popup")})
    d.write("Shell.json")


if __name__ == "__main__":
    page_template()
    indicator_template()
    progress_page_template()
    drag_prefab()
    shell()
