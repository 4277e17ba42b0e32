#!/usr/bin/env python3
"""A stand-in host-editor environment with Chinese folder and draft names.

make-host-env.py BASE STYLE [--folders N]
  BASE   folder to fill (created)
  STYLE  posix: paths inside the drafts as BASE spells them;
         windows: as a Windows program under Wine sees them (Z:/...)
  N      extra empty folders for the disk search to walk (default 0)
"""
import json
import os
import sys

DRAFT = "旅行Vlog 第一天"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main():
    base = os.path.abspath(sys.argv[1])
    style = sys.argv[2]
    extra = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--folders" else 0

    def seen(p):  # a path as the program under test spells it
        return "Z:" + p if style == "windows" else p

    user = os.path.join(base, "用户 甲", "AppData", "Local", "MontaviPro")
    root = os.path.join(user, "User Data", "Projects", "com.quintamo.draft")
    os.makedirs(os.path.join(user, "User Data", "Cache", "图片"), exist_ok=True)
    os.makedirs(os.path.join(user, "Apps", "5.9.0.11632", "Resources"), exist_ok=True)

    media = [
        os.path.join(base, "素材", "相机 A", "C0001.MP4"),
        os.path.join(base, "素材", "手机", "海边 日落.mov"),
    ]
    write(media[0], bytes(range(256)) * 64)
    write(media[1], "不可压缩的视频？".encode("utf-8") * 100)
    font = os.path.join(base, "字体", "思源宋体.ttf")
    write(font, b"\x00\x01\x00\x00font")

    draft = os.path.join(root, DRAFT)
    texts = [
        {"id": "T1", "type": "subtitle", "content": "<font>[大家好，欢迎来到海边]</font>", "font_path": ""},
        {"id": "T2", "type": "lyrics", "content": "<font><size=8.0>[海风 &amp; <i>轻轻</i>]</size></font>\n第二行",
         "font_path": seen(font)},
        {"id": "T3", "type": "subtitle", "content": "[Good night 晚安]", "font_path": ""},
    ]
    audios = [
        {"id": "A1", "type": "text_to_audio", "name": "你好/世界", "tone_type": "女声:温柔", "path": "X:/old/textReading/c1.wav"},
        {"id": "A2", "type": "text_to_audio", "name": "第二段", "tone_type": "男声", "path": "c2.wav"},
    ]
    content = {
        "materials": {"texts": texts, "audios": audios,
                      "videos": [{"path": seen(media[0])}, {"path": seen(media[1])}]},
        "tracks": [{"type": "text", "segments": [
            {"material_id": "T1", "target_timerange": {"start": 1500000, "duration": 2250000}},
            {"material_id": "T2", "target_timerange": {"start": 65040000, "duration": 2000000}},
            {"material_id": "T3", "target_timerange": {"start": 3725123456, "duration": 1000000}},
        ]}],
    }
    write(os.path.join(draft, "draft_content.json"), json.dumps(content, ensure_ascii=False, indent=1))
    meta = {"draft_materials": [{"value": [{"file_Path": seen(m)} for m in media] +
                                 [{"file_Path": seen(os.path.join(base, "素材", "不存在.mp4"))}]}]}
    write(os.path.join(draft, "draft_meta_info.json"), json.dumps(meta, ensure_ascii=False))
    write(os.path.join(draft, "draft_agency_config.json"), json.dumps({"draft_path": seen(draft)}, ensure_ascii=False))
    write(os.path.join(draft, "textReading", "c1.wav"), b"RIFF\x24\x00\x00\x00WAVEclip one")
    write(os.path.join(draft, "textReading", "c2.wav"), b"RIFF\x24\x00\x00\x00WAVEclip two")
    write(os.path.join(draft, "封面 图.jpg"), b"\xff\xd8\xff\xe0cover")
    os.makedirs(os.path.join(root, "空草稿"), exist_ok=True)

    for i in range(extra):
        os.makedirs(os.path.join(base, "杂项", "层%d" % (i // 50), "文件夹 %d" % i), exist_ok=True)


if __name__ == "__main__":
    main()
