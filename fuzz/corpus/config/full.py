{
    'api': 'http://127.0.0.1:8080/article',  # the service
    'timeout': 0.5,
    'concurrency': None,
    '中文': '\u4e2d\x41\101\U0001F600', "q": "it's", 'r': 1e-5, 'b': True,
}
