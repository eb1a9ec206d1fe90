/*
 * Turns a reply's status, the failure's own text and its Location into a fault line and the advice
 * to go with it. The tests run top down and the first match returns; the last return takes what is
 * left, such as 500.
 */
#include "run/service_fault.h"

#include "platform/console.h"

bool not_now_status(long status) {
    return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

named_fault name_fault(long status, std::string_view cause, std::string_view location) {
    const std::string code = std::to_string(status);
    if (status == 0) return {std::string(cause), "请检查 config.py 中的 api、timeout 和网络"};
    // Without a Location there is no address to name, so a bare 302 falls through to the last
    // return.
    if (status >= 300 && status < 400 && !location.empty())
        return {"服务把请求转到了 " + visible(location), "请把 api 改为这个地址"};
    if (status == 401 || status == 403 || status == 407)
        return {"服务回复 " + code + (status == 403 ? "（禁止访问）" : "（需要登录）"),
                "请检查 config.py 中的用户名、密码、密钥等凭据"};
    if (status == 404 || status == 405 || status == 410)
        return {"服务回复 " + code + "（没有这个地址，或它不收 POST）",
                "请检查 config.py 中的 api 是否正确"};
    if (status >= 200 && status < 300)
        return {"服务的回复不是文章（状态码 " + code + "：" + std::string(cause) + "）",
                "请检查 api "
                "是否指向文章服务；网络要求先登录时（如单位或酒店的登录页），请先在浏览器中登录"};
    return {"服务回复 " + code + "（" + std::string(cause) + "）",
            "请检查 config.py 中的 api 和其他设置"};
}
