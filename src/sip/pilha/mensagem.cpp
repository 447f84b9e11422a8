/*
 * Builds SIP messages and searches or edits their ordered header list, where a name may appear
 * more than once. A search by name first turns the name into a type code with
 * classificar_cabecalho, then compares codes, so compact and long forms meet; names without a code
 * are compared as text through mesmo_cabecalho. Reads hand out pointers and views that own
 * nothing, so they must not be used after the headers they came from change. Status codes get
 * their default phrase from frase_padrao.
 */
#include "sip/pilha/mensagem.hpp"

#include "sip/pilha/lexico_interno.hpp"
#include "sip/pilha/parametros.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brivo::sip::pilha {

// Sets only the type, method and URI; no header is added here, not even the mandatory ones.
Mensagem Mensagem::nova_requisicao(std::string metodo, std::string uri) {
    Mensagem m;
    m.tipo = TipoMensagem::requisicao;
    m.metodo = std::move(metodo);
    m.uri = std::move(uri);
    return m;
}

Mensagem Mensagem::nova_resposta(std::uint16_t status, std::string razao) {
    Mensagem m;
    m.tipo = TipoMensagem::resposta;
    m.status = status;
    // An empty phrase means "use the default": status 486 with an empty `razao` becomes "Busy
    // Here".
    m.razao = razao.empty() ? std::string(frase_padrao(status)) : std::move(razao);
    return m;
}

namespace {
/// Compara pelo código quando o nome procurado tem um; pelo nome só entre os `outro`.
struct Procura {
    // A view, not a copy: the string passed in must stay alive and unchanged while this object is
    // in use.
    std::string_view nome;
    TipoCabecalho tipo;

    // The name is classified once per search, not once per header.
    explicit Procura(std::string_view n) : nome(n), tipo(classificar_cabecalho(n)) {}
    bool operator()(const Cabecalho& c) const {
        if (tipo != TipoCabecalho::outro) return c.tipo == tipo;
        // Headers that have a code are rejected before any text is compared. "s" still finds
        // "Subject": neither has a code, and mesmo_cabecalho expands the compact form.
        return c.tipo == TipoCabecalho::outro && mesmo_cabecalho(c.nome, nome);
    }
};
}  // namespace

// Returns the first match in message order, or null when there is none. Inserting or erasing
// headers can invalidate the pointer.
const Cabecalho* Mensagem::buscar(std::string_view nome) const {
    Procura p(nome);
    for (const auto& c : cabecalhos)
        if (p(c)) return &c;
    return nullptr;
}

// Keeps absence apart from emptiness: nullopt means no such header, while a header with an empty
// value yields an empty view.
std::optional<std::string_view> Mensagem::valor(std::string_view nome) const {
    if (const auto* c = buscar(nome)) return std::string_view(c->valor);
    return std::nullopt;
}

// Gives one entry per header, with its value unsplit; itens() is the one that divides at commas.
std::vector<std::string_view> Mensagem::valores(std::string_view nome) const {
    std::vector<std::string_view> v;
    Procura p(nome);
    for (const auto& c : cabecalhos)
        if (p(c)) v.emplace_back(c.valor);
    return v;
}

// Flattens repeated headers into one list, in message order: values "a, b" and "c" give a, b, c.
// Empty items are left out, so a header that is present may contribute nothing.
std::vector<std::string_view> Mensagem::itens(std::string_view nome) const {
    std::vector<std::string_view> v;
    Procura p(nome);
    for (const auto& c : cabecalhos)
        if (p(c)) lexico::percorrer_itens(c.valor, [&](std::string_view item) { v.push_back(item); });
    return v;
}

// Counts headers, not list items: a single header with value "a, b" counts as 1.
std::size_t Mensagem::contar(std::string_view nome) const {
    return static_cast<std::size_t>(std::count_if(cabecalhos.begin(), cabecalhos.end(), Procura(nome)));
}

void Mensagem::adicionar(std::string nome, std::string valor) {
    cabecalhos.emplace_back(std::move(nome), std::move(valor));
}

void Mensagem::adicionar_no_topo(std::string nome, std::string valor) {
    // O primeiro desse nome vai à primeira linha: o proxy acha o Via sem ler a mensagem inteira
    // (RFC 3261 §7.3.1 recomenda os cabeçalhos do roteamento no alto).
    auto it = std::find_if(cabecalhos.begin(), cabecalhos.end(), Procura(nome));
    // Without a header of that name, the new one goes to the very start; otherwise it lands just
    // before the first match. The search must finish before `nome` is moved below, because Procura
    // only views it.
    if (it == cabecalhos.end()) it = cabecalhos.begin();
    cabecalhos.insert(it, Cabecalho(std::move(nome), std::move(valor)));
}

void Mensagem::definir(std::string nome, std::string valor) {
    Procura p(nome);
    auto it = std::find_if(cabecalhos.begin(), cabecalhos.end(), p);
    // With nothing to replace, the header goes to the end of the list, unlike in
    // adicionar_no_topo.
    if (it == cabecalhos.end()) {
        cabecalhos.emplace_back(std::move(nome), std::move(valor));
        return;
    }
    *it = Cabecalho(std::move(nome), std::move(valor));
    cabecalhos.erase(std::remove_if(std::next(it), cabecalhos.end(), p), cabecalhos.end());
}

std::size_t Mensagem::remover(std::string_view nome) {
    // Read before the erase so that the difference is the number removed; 0 means the name was
    // absent.
    auto antes = cabecalhos.size();
    cabecalhos.erase(std::remove_if(cabecalhos.begin(), cabecalhos.end(), Procura(nome)), cabecalhos.end());
    return antes - cabecalhos.size();
}

// Takes out only the first match and leaves later ones in order, which suits a stack such as Via,
// where one hop's entry is removed at a time.
bool Mensagem::remover_primeiro(std::string_view nome) {
    auto it = std::find_if(cabecalhos.begin(), cabecalhos.end(), Procura(nome));
    if (it == cabecalhos.end()) return false;
    cabecalhos.erase(it);
    return true;
}

TipoCabecalho classificar_cabecalho(std::string_view nome) {
    using enum TipoCabecalho;
    // One-letter names are settled here. A compact letter with no code of its own, such as 's' or
    // 'k', gives `outro` and is matched later as text.
    if (nome.size() == 1) {
        switch (lexico::minuscula(nome[0])) {
            case 'v': return via;
            case 'f': return from;
            case 't': return to;
            case 'i': return call_id;
            case 'm': return contact;
            case 'l': return content_length;
            case 'c': return content_type;
            default: return outro;
        }
    }
    auto longo = nome;
    // Nomes são tokens: com o bit 0x20 ligado, as letras viram minúsculas e nenhum outro
    // caractere de token vira letra ou "-". Compara-se de 8 em 8 bytes.
    auto e = [&](std::string_view minusculo) {
        // `minusculo` must be as long as `longo`, since both are read with the same index; the
        // switch on size below guarantees it. "Content-Length" takes one 8-byte step and then six
        // single characters, while names shorter than 8 use only the second loop.
        std::size_t i = 0;
        for (; i + 8 <= longo.size(); i += 8) {
            std::uint64_t a, b;
            // memcpy allows unaligned reads, and because both sides are loaded the same way, byte
            // order does not affect the equality test.
            std::memcpy(&a, longo.data() + i, 8);
            std::memcpy(&b, minusculo.data() + i, 8);
            if ((a | 0x2020202020202020u) != b) return false;
        }
        for (; i < longo.size(); ++i)
            if ((longo[i] | 0x20) != minusculo[i]) return false;
        return true;
    };
    // Pelo tamanho primeiro: no máximo uma comparação de texto por nome.
    switch (longo.size()) {
        case 2: return e("to") ? to : outro;
        case 3: return e("via") ? via : outro;
        case 4: return e("from") ? from : e("cseq") ? cseq : outro;
        case 5: return e("route") ? route : outro;
        case 7: return e("call-id") ? call_id : e("contact") ? contact : e("expires") ? expires : outro;
        case 11: return e("min-expires") ? min_expires : outro;
        case 12: return e("max-forwards") ? max_forwards : e("record-route") ? record_route
                                                                            : e("content-type") ? content_type : outro;
        case 14: return e("content-length") ? content_length : outro;
        default: return outro;
    }
}

// A known compact letter yields a literal; anything else comes back as the same view, so the
// result may live only as long as the argument's text. Knows more letters than
// classificar_cabecalho.
std::string_view nome_longo(std::string_view nome) {
    if (nome.size() != 1) return nome;
    // RFC 3261 §7.3.3 e as extensões que registram forma compacta (RFC 3515, 3892, 6665, 4028).
    switch (lexico::minuscula(nome[0])) {
        case 'i': return "Call-ID";
        case 'm': return "Contact";
        case 'e': return "Content-Encoding";
        case 'l': return "Content-Length";
        case 'c': return "Content-Type";
        case 'f': return "From";
        case 's': return "Subject";
        case 'k': return "Supported";
        case 't': return "To";
        case 'v': return "Via";
        case 'r': return "Refer-To";
        case 'b': return "Referred-By";
        case 'o': return "Event";
        case 'u': return "Allow-Events";
        case 'x': return "Session-Expires";
        case 'a': return "Accept-Contact";
        case 'j': return "Reject-Contact";
        case 'd': return "Request-Disposition";
        case 'y': return "Identity";
        case 'n': return "Identity-Info";
        default: return nome;
    }
}

bool mesmo_cabecalho(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && iguais_sem_caixa(a, b)) return true;
    // Only one-letter names have another form, so two longer names that differ are settled here.
    // "l" against "Content-Length" continues, and both sides become "Content-Length".
    if (a.size() != 1 && b.size() != 1) return false;
    return iguais_sem_caixa(nome_longo(a), nome_longo(b));
}

// Splits at top-level commas only: `"a,b", <sip:x,y>, c` gives three items. They are views into
// `valor`, which must outlive them.
std::vector<std::string_view> dividir_lista(std::string_view valor) {
    std::vector<std::string_view> itens;
    lexico::percorrer_itens(valor, [&](std::string_view item) { itens.push_back(item); });
    return itens;
}

std::string_view frase_padrao(std::uint16_t status) {
    switch (status) {
        case 100: return "Trying";
        case 180: return "Ringing";
        case 181: return "Call Is Being Forwarded";
        case 182: return "Queued";
        case 183: return "Session Progress";
        case 199: return "Early Dialog Terminated";
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Notification";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Moved Temporarily";
        case 305: return "Use Proxy";
        case 380: return "Alternative Service";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 412: return "Conditional Request Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request-URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Unsupported URI Scheme";
        case 417: return "Unknown Resource-Priority";
        case 420: return "Bad Extension";
        case 421: return "Extension Required";
        case 422: return "Session Interval Too Small";
        case 423: return "Interval Too Brief";
        case 428: return "Use Identity Header";
        case 429: return "Provide Referrer Identity";
        case 433: return "Anonymity Disallowed";
        case 436: return "Bad Identity-Info";
        case 437: return "Unsupported Certificate";
        case 438: return "Invalid Identity Header";
        case 439: return "First Hop Lacks Outbound Support";
        case 440: return "Max-Breadth Exceeded";
        case 469: return "Bad Info Package";
        case 470: return "Consent Needed";
        case 480: return "Temporarily Unavailable";
        case 481: return "Call/Transaction Does Not Exist";
        case 482: return "Loop Detected";
        case 483: return "Too Many Hops";
        case 484: return "Address Incomplete";
        case 485: return "Ambiguous";
        case 486: return "Busy Here";
        case 487: return "Request Terminated";
        case 488: return "Not Acceptable Here";
        case 489: return "Bad Event";
        case 491: return "Request Pending";
        case 493: return "Undecipherable";
        case 494: return "Security Agreement Required";
        case 500: return "Server Internal Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Server Time-out";
        case 505: return "Version Not Supported";
        case 513: return "Message Too Large";
        case 580: return "Precondition Failure";
        case 600: return "Busy Everywhere";
        case 603: return "Decline";
        case 604: return "Does Not Exist Anywhere";
        case 606: return "Not Acceptable";
        case 607: return "Unwanted";
        default: break;
    }
    // An unlisted code gets the phrase of its class: 499 / 100 is 4, "Client Error". Values
    // outside 100 to 699 give "Unknown".
    switch (status / 100) {
        case 1: return "Provisional";
        case 2: return "Success";
        case 3: return "Redirection";
        case 4: return "Client Error";
        case 5: return "Server Error";
        case 6: return "Global Failure";
        default: return "Unknown";
    }
}

}  // namespace brivo::sip::pilha
