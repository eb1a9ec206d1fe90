# Sourced by the benchmarks that run the tool beside an operator's script: the
# working folder ($work) for so many keywords, pointed at the front
# ($front_port), and the forms the tool sends for them, for curl to post
# ($forms names the file they go to).

make_folder() {  # keywords concurrency
    rm -rf "$work" && mkdir -p "$work"
    printf "{'api': 'http://127.0.0.1:%s/article', 'timeout': 30, 'concurrency': %s, 'lang': 'zh'}\n" \
        "$front_port" "$2" > "$work/config.py"
    printf '违禁词\n广告\n' > "$work/过滤词.txt"
    awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "关键词%07d\n", i }' > "$work/词库.txt"
}

# Text percent-encoded from UTF-8 as the tool's form_body does it.
percent_encode() {
    printf '%s' "$1" | od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) { b = $i
        if ((b >= 48 && b <= 57) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || b == 45 || b == 46 || b == 95 || b == 126)
            printf "%c", b
        else if (b == 32) printf "+"
        else printf "%%%02X", b } }'
}

# The forms the tool sends for so many keywords: config.py's own fields, the
# filter words joined by commas, the keyword as title.
forms_for() {  # keywords
    awk -v n="$1" -v filter="$(percent_encode '违禁词,广告')" -v title="$(percent_encode 关键词)" \
        'BEGIN { for (i = 1; i <= n; i++) printf "lang=zh&filter=%s&title=%s%07d\n", filter, title, i }' > "$forms"
}
